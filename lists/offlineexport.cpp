#include "offlineexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

namespace {

// Past this many folders of one name, the parent is taken for unusable.
constexpr int MaxSameName = 10000;

bool writeWhole(const QString &path, const QByteArray &data)
{
    // Written beside, renamed once whole: a full disk leaves no half file
    // that a browser would open as the page.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// The archive's bytes when it is there, readable and whole.
std::optional<QByteArray> wholeArchive(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError || !OfflineCopy::isWhole(data))
        return std::nullopt;
    return data;
}

} // namespace

OfflineExport::OfflineExport(QString parentFolder, QString name, QString heading, std::vector<Page> pages,
                             QObject *parent)
    : QObject(parent),
      m_parentFolder(std::move(parentFolder)),
      m_name(std::move(name)),
      m_heading(std::move(heading)),
      m_pages(std::move(pages))
{
    m_pool.setMaxThreadCount(1);
}

OfflineExport::~OfflineExport()
{
    m_cancelled = true;
    m_pool.waitForDone();
    // Gone before it told its end: cancelled, even if the last file was
    // written by then.
    if (m_started && !m_finished && !folder().isEmpty())
        QDir(folder()).removeRecursively();
}

void OfflineExport::start()
{
    if (m_started || m_cancelled)
        return;
    m_started = true;
    m_pool.start([this] { run(); });
}

void OfflineExport::cancel()
{
    if (m_finished || m_cancelled.exchange(true))
        return;
    // Never started: nothing to take back, but the answer comes as it would.
    if (!m_started)
        post(Result::Cancelled);
}

QString OfflineExport::folder() const
{
    QMutexLocker locker(&m_folderLock);
    return m_folder;
}

void OfflineExport::post(Result result, const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, result, message] { end(result, message); }, Qt::QueuedConnection);
}

void OfflineExport::end(Result result, const QString &message)
{
    if (m_finished)
        return;
    m_finished = true;
    // Cancelled after the last file was written, before the news of it came:
    // the export still goes, as the reader asked.
    if (result == Result::Done && m_cancelled) {
        QDir(folder()).removeRecursively();
        result = Result::Cancelled;
    }
    Q_EMIT finished(result, result == Result::Failed ? message : QString());
}

// On the pool's thread: it reads only what the constructor set, and tells
// the window's thread through queued calls.
void OfflineExport::run()
{
    QString name = OfflineCopy::safeName(m_name);
    if (name.isEmpty())
        name = QStringLiteral("Copie hors ligne");
    const QDir parent(m_parentFolder);
    QString folder;
    for (int n = 1; folder.isEmpty(); ++n) {
        const QString candidate = parent.filePath(n == 1 ? name : name + QStringLiteral(" (%1)").arg(n));
        // mkdir fails on a folder that exists, so none is ever taken over,
        // even one made between two tries.
        if (QDir().mkdir(candidate)) {
            folder = candidate;
        } else if (!QFileInfo::exists(candidate) || n >= MaxSameName) {
            post(Result::Failed,
                 QStringLiteral("Impossible de créer le dossier %1").arg(QDir::toNativeSeparators(candidate)));
            return;
        }
    }
    {
        QMutexLocker locker(&m_folderLock);
        m_folder = folder;
    }
    const auto fail = [&] {
        QDir(folder).removeRecursively();
        post(Result::Failed, QStringLiteral("Impossible d'écrire la copie hors ligne dans le dossier %1")
                                 .arg(QDir::toNativeSeparators(folder)));
    };
    const auto cancelled = [&] {
        if (!m_cancelled)
            return false;
        QDir(folder).removeRecursively();
        post(Result::Cancelled);
        return true;
    };
    const QString pagesName = QStringLiteral("pages");
    if (!QDir(folder).mkdir(pagesName))
        return fail();
    const QDir pages(QDir(folder).filePath(pagesName));

    std::vector<OfflineCopy::IndexEntry> entries;
    entries.reserve(m_pages.size());
    const int total = int(m_pages.size());
    for (int i = 0; i < total; ++i) {
        if (cancelled())
            return;
        OfflineCopy::IndexEntry entry = m_pages[i].entry;
        entry.file.clear();
        entry.archive.clear();
        // A page whose archive is gone or cut short is listed without a copy:
        // the rest of the export is still worth having.
        if (const std::optional<QByteArray> archive = wholeArchive(m_pages[i].source)) {
            if (const std::optional<QByteArray> html = OfflineCopy::singleFileHtml(*archive, nullptr)) {
                // Numbered by the page's place in the tree: names never clash.
                const QString stem = OfflineCopy::safeName(entry.title, i + 1);
                const QString archiveName = stem + QStringLiteral(".mhtml");
                const QString fileName = stem + QStringLiteral(".html");
                if (!writeWhole(pages.filePath(archiveName), *archive) || !writeWhole(pages.filePath(fileName), *html))
                    return fail();
                entry.archive = pagesName + QLatin1Char('/') + archiveName;
                entry.file = pagesName + QLatin1Char('/') + fileName;
            }
        }
        entries.push_back(std::move(entry));
        QMetaObject::invokeMethod(
            this, [this, done = i + 1, total] { Q_EMIT progressed(done, total); }, Qt::QueuedConnection);
    }
    if (cancelled())
        return;
    if (!writeWhole(QDir(folder).filePath(QStringLiteral("index.html")), OfflineCopy::indexHtml(m_heading, entries)))
        return fail();
    post(Result::Done);
}
