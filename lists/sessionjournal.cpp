#include "sessionjournal.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace {

const QString Prefix = QStringLiteral("session-");
const QString Suffix = QStringLiteral(".json");

QString lockPath(const QString &journal)
{
    return journal + QStringLiteral(".lock");
}

} // namespace

SessionJournal::SessionJournal(const QString &folder, std::function<Session()> capture, ErrorReport &errors,
                               QObject *parent)
    : QObject(parent), m_folder(folder), m_capture(std::move(capture)), m_errors(errors), m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(WriteDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &SessionJournal::writeInBackground);
    m_pool.setMaxThreadCount(1);
}

// A bad end leaves the journal: only finish() removes it. A write under way
// ends first.
SessionJournal::~SessionJournal()
{
    m_pool.waitForDone();
}

bool SessionJournal::start()
{
    if (!QDir().mkpath(m_folder)) {
        m_errors.showError(QStringLiteral("Impossible de créer le dossier du journal de session %1")
                               .arg(QDir::toNativeSeparators(m_folder)));
        m_reported = true;
        return false;
    }
    // Unique among the journals of every program running, this one's included.
    static int started = 0;
    const QString name = Prefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
                         + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-')
                         + QString::number(++started) + Suffix;
    const QString path = QDir(m_folder).filePath(name);
    auto lock = std::make_unique<QLockFile>(lockPath(path));
    // Never taken for stale while this program runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        m_errors.showError(
            QStringLiteral("Impossible de créer le journal de session %1").arg(QDir::toNativeSeparators(path)));
        m_reported = true;
        return false;
    }
    if (!QDir().mkpath(pagesFolderOf(path))) {
        m_errors.showError(QStringLiteral("Impossible de créer le dossier de session %1")
                               .arg(QDir::toNativeSeparators(pagesFolderOf(path))));
        m_reported = true;
        return false;
    }
    m_lock = std::move(lock);
    m_path = path;
    return true;
}

void SessionJournal::changed()
{
    if (!m_path.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

// The session is taken as it stands on the window's thread (a few
// milliseconds for ten thousand pages); turning it into text and writing it,
// ten times longer, happen on a thread of their own.
void SessionJournal::writeInBackground()
{
    if (m_path.isEmpty())
        return;
    if (m_writing) {
        m_again = true;
        return;
    }
    Session session = m_capture();
    session.written = QDateTime::currentDateTimeUtc();
    m_writing = true;
    m_pool.start([this, session = std::move(session), path = m_path, writer = m_writer] {
        const bool written = writer(path, SessionCodec::encode(session));
        // Dropped if the journal is gone by then.
        QMetaObject::invokeMethod(
            this, [this, written] { onWritten(written); }, Qt::QueuedConnection);
    });
}

void SessionJournal::writeNow()
{
    m_timer.stop();
    m_pool.waitForDone();
    if (m_path.isEmpty())
        return;
    Session session = m_capture();
    session.written = QDateTime::currentDateTimeUtc();
    const bool written = m_writer(m_path, SessionCodec::encode(session));
    // A background write's answer still on its way is older than this one.
    m_again = false;
    onWritten(written);
}

void SessionJournal::onWritten(bool written)
{
    m_writing = false;
    if (written) {
        ++m_writes;
        m_reported = false;
    } else if (!m_reported) {
        m_reported = true;
        m_errors.showError(
            QStringLiteral("Impossible d'écrire le journal de session %1").arg(QDir::toNativeSeparators(m_path)));
    }
    // A change fell due while this write was under way: it has waited its
    // delay already. Whatever changed since goes in the same write.
    if (m_again) {
        m_again = false;
        m_timer.stop();
        writeInBackground();
    }
}

bool SessionJournal::writeWhole(const QString &path, const QByteArray &data)
{
    // QSaveFile writes beside the journal and renames over it once whole: a
    // failure at any point (a full disk, the program killed) leaves the last
    // journal as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

void SessionJournal::finish()
{
    m_timer.stop();
    // A write under way would put the journal back.
    m_pool.waitForDone();
    if (m_path.isEmpty())
        return;
    remove(m_path);
    m_lock.reset();
    m_path.clear();
}

QString SessionJournal::pagesFolderOf(const QString &journal)
{
    QString base = journal;
    if (base.endsWith(Suffix))
        base.chop(Suffix.size());
    return base + QStringLiteral(".pages");
}

void SessionJournal::remove(const QString &path)
{
    QFile::remove(path);
    QDir(pagesFolderOf(path)).removeRecursively();
}

void SessionJournal::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    // A program that ended before its journal was first written left its
    // lock and its folder, and nothing to offer.
    for (const QString &name :
         dir.entryList({Prefix + QLatin1Char('*') + Suffix + QStringLiteral(".lock")}, QDir::Files)) {
        const QString journal = dir.filePath(name.chopped(5));
        if (QFileInfo::exists(journal))
            continue;
        QLockFile lock(lockPath(journal));
        lock.setStaleLockTime(0);
        // Taken only when its program is gone; let go, it goes.
        if (!lock.tryLock(0))
            continue;
        lock.unlock();
        QDir(pagesFolderOf(journal)).removeRecursively();
    }
    // A folder whose journal went without it (one set aside keeps its own
    // name), and that no program holds.
    for (const QString &name : dir.entryList({Prefix + QStringLiteral("*.pages")}, QDir::Dirs)) {
        const QString base = dir.filePath(name.chopped(6));
        const QString journal = base + Suffix;
        // Nor one whose journal was set aside, its folder not yet.
        const bool setAside =
            !dir.entryList({QFileInfo(journal).fileName() + QStringLiteral(".mis-de-cote-*")}, QDir::Files).isEmpty();
        if (!QFileInfo::exists(journal) && !QFileInfo::exists(lockPath(journal)) && !QFileInfo::exists(base)
            && !setAside)
            QDir(dir.filePath(name)).removeRecursively();
    }
}

QStringList SessionJournal::orphans(const QString &folder)
{
    QStringList found;
    const QFileInfoList journals =
        QDir(folder).entryInfoList({Prefix + QLatin1Char('*') + Suffix}, QDir::Files, QDir::Time);
    for (const QFileInfo &journal : journals) {
        QLockFile lock(lockPath(journal.filePath()));
        lock.setStaleLockTime(0);
        // Taken only when its program is gone (or never held it).
        if (lock.tryLock(0))
            found.append(journal.filePath());
    }
    return found;
}

std::optional<Session> SessionJournal::read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("le fichier ne peut pas être lu");
        return std::nullopt;
    }
    return SessionCodec::decode(file.readAll(), error);
}

QString SessionJournal::setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString aside = path + QStringLiteral(".mis-de-cote-") + stamp;
    if (!QFile::rename(path, aside))
        return {};
    // The session's folder goes with it, or neither does.
    if (QFileInfo::exists(pagesFolderOf(path)) && !QDir().rename(pagesFolderOf(path), pagesFolderOf(aside))) {
        QFile::rename(aside, path);
        return {};
    }
    QFile::remove(lockPath(path));
    return aside;
}
