// The links file under faults: a full file system, a read-only folder, an
// unwritable file, a folder in its place, and a save killed half-way. The old
// file is intact afterwards in every case, and a failed save is reported.
#include "linksfile.h"
#include "scriptedbrowser.h"
#include "ufVimbrel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

const QByteArray OldContent = "http://old/1\r\nhttp://old/2\r\n";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A window whose links file sits in dir; destroying it saves.
struct Window
{
    explicit Window(const QString &dir)
    {
        services.browsers = &browsers;
        services.errors = &errors;
        services.beeper = &beeper;
        services.programPath = dir + QStringLiteral("/vimbrel");
        window = std::make_unique<TfVimbrel>(services);
    }
    ScriptedBrowserFactory browsers;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    VimbrelServices services;
    std::unique_ptr<TfVimbrel> window;
};

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/links_save_helper");
}

// Runs the save helper, as an unprivileged user when the tests run as root
// (root ignores the permissions these cases are about).
QString saveAs(const QString &path, int count, int size, int *exitCode)
{
    QProcess process;
#ifdef Q_OS_LINUX
    if (::geteuid() == 0) {
        process.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    }
#endif
    process.start(helperPath(), {path, QString::number(count), QString::number(size)});
    if (!process.waitForFinished(60000))
        return QStringLiteral("<no end>");
    *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n')).value(1);
}

// A temporary folder another user can enter.
std::unique_ptr<QTemporaryDir> openDir()
{
    auto dir = std::make_unique<QTemporaryDir>();
    QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                           | QFile::ExeOther | QFile::WriteOther);
    return dir;
}

} // namespace

class TstFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullFileSystemAtExit();
    void readOnlyFolder();
    void unwritableFile();
    void folderInPlaceOfFile();
    void killedHalfWayThroughSave();
};

void TstFaults::fullFileSystemAtExit()
{
#ifdef Q_OS_LINUX
    QTemporaryDir dir;
    const QString links = dir.filePath(QStringLiteral("Liens.txt"));
    writeAll(links, OldContent);
    Window w(dir.path());
    for (int i = 0; i < 2000; ++i)
        w.window->lbPermanenteList().append(QByteArray("http://new/") + QByteArray::number(i));

    // The process may write no more than 4 KB to any file: a disk that fills up.
    struct rlimit old;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    w.window.reset();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(w.errors.errors, QStringList{QStringLiteral("Erreur d'écriture dans le flux.")});
    QCOMPARE(readAll(links), OldContent);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Liens.txt")});
#else
    QSKIP("needs a per-process file size limit");
#endif
}

void TstFaults::readOnlyFolder()
{
    auto dir = openDir();
    const QString folder = dir->filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(folder));
    const QString links = folder + QStringLiteral("/Liens.txt");
    writeAll(links, OldContent);
    QFile::setPermissions(links, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    int exitCode = -1;
    const QString said = saveAs(links, 10, 20, &exitCode);
    QCOMPARE(exitCode, 1);
    QCOMPARE(said, QStringLiteral("Impossible de créer le fichier %1.").arg(links));
    QCOMPARE(readAll(links), OldContent);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TstFaults::unwritableFile()
{
    auto dir = openDir();
    const QString links = dir->filePath(QStringLiteral("Liens.txt"));
    writeAll(links, OldContent);
    QFile::setPermissions(links, QFile::ReadOwner | QFile::ReadOther);
    int exitCode = -1;
    const QString said = saveAs(links, 10, 20, &exitCode);
    QCOMPARE(exitCode, 1);
    QCOMPARE(said, QStringLiteral("Impossible de créer le fichier %1.").arg(links));
    QCOMPARE(readAll(links), OldContent);
}

void TstFaults::folderInPlaceOfFile()
{
    QTemporaryDir dir;
    const QString links = dir.filePath(QStringLiteral("Liens.txt"));
    QVERIFY(QDir().mkdir(links));
    writeAll(links + QStringLiteral("/inside"), "kept");
    Window w(dir.path());
    QCOMPARE(w.errors.errors,
             QStringList{QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(QDir::toNativeSeparators(links))});
    w.window->lbPermanenteList().append("new");
    w.window.reset();
    QCOMPARE(w.errors.errors.size(), 2);
    QCOMPARE(w.errors.errors.at(1), QStringLiteral("Impossible de créer le fichier %1.").arg(QDir::toNativeSeparators(links)));
    QVERIFY(QFileInfo(links).isDir());
    QCOMPARE(readAll(links + QStringLiteral("/inside")), QByteArray("kept"));
}

void TstFaults::killedHalfWayThroughSave()
{
    // A big list takes long enough to write that the kill lands in the middle.
    const int count = 200000;
    const int size = 100;
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir dir;
        const QString links = dir.filePath(QStringLiteral("Liens.txt"));
        writeAll(links, OldContent);
        QProcess process;
        process.start(helperPath(), {links, QString::number(count), QString::number(size)});
        QVERIFY(process.waitForReadyRead(30000));
        process.kill();
        QVERIFY(process.waitForFinished(30000));
        const QByteArray after = readAll(links);
        // Either the old file, or the whole new one: never a part.
        if (after != OldContent) {
            QCOMPARE(after.size(), qsizetype(count) * (size + 2));
            QVERIFY(after.endsWith("\r\n"));
        }
    }
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TstFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
