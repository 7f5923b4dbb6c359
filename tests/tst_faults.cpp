// The links file under faults: a full file system, folders and files with too
// few rights, things in its place that are not a list, and a save killed
// half-way. The old file is intact afterwards in every case where the new list
// could not be written whole, and a failed save is reported.
#include "linksfile.h"
#include "ufVimbrel.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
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

// A window whose links file sits in dir, as the test left it; destroying it saves.
struct Window : WindowFixture
{
    explicit Window(const QString &dir) : WindowFixture(Options{.links = std::nullopt, .folder = dir}) {}
};

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/links_save_helper");
}

struct Saved
{
    int exitCode = -1;
    QStringList reported;
};

// Runs the save helper, as an unprivileged user when the tests run as root
// (root ignores the permissions these cases are about).
Saved saveAs(const QString &path, int count, int size, bool loadFirst)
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
    QStringList arguments{path, QString::number(count), QString::number(size)};
    if (loadFirst)
        arguments.append(QStringLiteral("load"));
    process.start(helperPath(), arguments);
    Saved saved;
    if (!process.waitForFinished(60000)) {
        saved.reported.append(QStringLiteral("<no end>"));
        return saved;
    }
    saved.exitCode = process.exitCode();
    saved.reported =
        QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    saved.reported.removeFirst(); // "saving"
    return saved;
}

QByteArray entries(int count, int size)
{
    QByteArray content;
    for (int i = 0; i < count; ++i)
        content += QByteArray(size, char('a' + i % 26)) + "\r\n";
    return content;
}

// A temporary folder another user can enter.
std::unique_ptr<QTemporaryDir> openDir()
{
    auto dir = std::make_unique<QTemporaryDir>();
    QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                           | QFile::ExeOther | QFile::WriteOther);
    return dir;
}

QString keptText(const QString &path)
{
    return QStringLiteral("Le fichier %1 n'a pas pu être lu au démarrage : il est gardé tel quel et la liste "
                          "permanente n'y est pas enregistrée.")
        .arg(QDir::toNativeSeparators(path));
}

// Makes the entries the window's permanent list and closes it: the save at exit.
void closeWith(Window &w, const QByteArray &content)
{
    QList<ListEntry> list;
    for (const QByteArray &line : parseLinks(content))
        list.append(ListEntry{line, nullptr});
    w.window->lbPermanenteList().replaceAll(list);
    w.closeWindow();
}

const QString WriteError = QStringLiteral("Erreur d'écriture dans le flux.");

// After a save at exit in dir: the new list in place when it fitted, otherwise
// the old file untouched and the fault reported; no temporary file left behind.
void checkSaved(const Window &w, const QString &dir, const QByteArray &content, bool fits,
                const QStringList &others = {})
{
    QCOMPARE(w.errors.errors, fits ? QStringList() : QStringList{WriteError});
    QCOMPARE(readAll(dir + QStringLiteral("/Liens.txt")), fits ? content : OldContent);
    QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), QStringList{QStringLiteral("Liens.txt")} + others);
}

} // namespace

class TstFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullFileSystemAtExit_data();
    void fullFileSystemAtExit();
    void smallFileSystemAtExit_data();
    void smallFileSystemAtExit();
    void permissions_data();
    void permissions();
    void unreadableAtStartIsKept_data();
    void unreadableAtStartIsKept();
    void killedHalfWayThroughSave();
};

// Lines of 64 bytes: the size limit falls between two lines, and the file
// device's 16 KB write buffer between others, where a short list's last write
// only fails at the flush.
void TstFaults::fullFileSystemAtExit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<bool>("inPlace"); // a second name: written over, not replaced
    QTest::newRow("under the limit") << 63 << true << false;
    QTest::newRow("exactly the limit") << 64 << true << false;
    QTest::newRow("one line over") << 65 << false << false;
    QTest::newRow("just under the buffer") << 255 << false << false;
    QTest::newRow("exactly the buffer") << 256 << false << false;
    QTest::newRow("just over the buffer") << 257 << false << false;
    QTest::newRow("far over the buffer") << 2000 << false << false;
    QTest::newRow("in place, exactly the limit") << 64 << true << true;
    QTest::newRow("in place, one line over") << 65 << false << true;
    QTest::newRow("in place, just under the buffer") << 255 << false << true;
}

void TstFaults::fullFileSystemAtExit()
{
#ifdef Q_OS_LINUX
    QFETCH(int, count);
    QFETCH(bool, fits);
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString links = dir.filePath(QStringLiteral("Liens.txt"));
    const QString other = dir.filePath(QStringLiteral("other"));
    writeAll(links, OldContent);
    if (inPlace)
        QCOMPARE(::link(QFile::encodeName(links).constData(), QFile::encodeName(other).constData()), 0);
    Window w(dir.path());
    const QByteArray content = entries(count, 62);

    // The process may write no more than 4 KB to any file: a disk that fills up.
    struct rlimit old;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    closeWith(w, content);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    checkSaved(w, dir.path(), content, fits, inPlace ? QStringList{QStringLiteral("other")} : QStringList());
    if (inPlace)
        QCOMPARE(readAll(other), fits ? content : OldContent);
#else
    QSKIP("needs a per-process file size limit");
#endif
}

// A real file system of 64 KB with 12 KB left (tmpfs counts whole 4 KB pages).
void TstFaults::smallFileSystemAtExit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("fits");
    QTest::newRow("fits") << 120 << true;                     // 7.5 KB
    QTest::newRow("over, within the buffer") << 220 << false; // 13.75 KB
    QTest::newRow("over the buffer") << 900 << false;         // 56 KB
}

void TstFaults::smallFileSystemAtExit()
{
#ifdef Q_OS_LINUX
    QFETCH(int, count);
    QFETCH(bool, fits);
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QString mountPoint = dir.path();
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint})
        != 0)
        QSKIP("no tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });
    const QString links = dir.filePath(QStringLiteral("Liens.txt"));
    writeAll(links, OldContent);
    writeAll(dir.filePath(QStringLiteral("filler")), QByteArray(48 * 1024, 'f'));
    Window w(mountPoint);
    const QByteArray content = entries(count, 62);
    closeWith(w, content);
    checkSaved(w, mountPoint, content, fits, {QStringLiteral("filler")});
#else
    QSKIP("needs tmpfs");
#endif
}

// Saved as an unprivileged user, as the program runs for most people. The
// modes give everyone the same rights, so the cases hold for a plain user and
// for root's stand-in alike.
void TstFaults::permissions_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<bool>("loadFirst");
    QTest::addColumn<bool>("hardLink");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("reported");
    // The list saved: longer than the old file, or shorter (whose old tail must go).
    QTest::addColumn<int>("lines");
    const QString create = QStringLiteral("Impossible de créer le fichier %1.");
    const QString open = QStringLiteral("Impossible d'ouvrir le fichier %1.");
    const QString kept = QStringLiteral("<kept>");
    QTest::newRow("writable file, read-only folder: written in place")
        << 0555 << 0666 << true << false << true << QStringList() << 10;
    QTest::newRow("read-only file, read-only folder")
        << 0555 << 0444 << true << false << false << QStringList{create} << 10;
    QTest::newRow("read-only file") << 0777 << 0444 << true << false << false << QStringList{create} << 10;
    QTest::newRow("write-only file: not read, so kept")
        << 0777 << 0222 << true << false << false << QStringList{open, kept} << 10;
    QTest::newRow("file with a second name: both names see the list")
        << 0777 << 0666 << false << true << true << QStringList() << 10;
    QTest::newRow("writable file, read-only folder, a shorter list: written in place, cut to it")
        << 0555 << 0666 << true << false << true << QStringList() << 1;
    QTest::newRow("file with a second name, a shorter list: both names see it alone")
        << 0777 << 0666 << false << true << true << QStringList() << 1;
}

void TstFaults::permissions()
{
#ifdef Q_OS_UNIX
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(bool, loadFirst);
    QFETCH(bool, hardLink);
    QFETCH(bool, saved);
    QFETCH(QStringList, reported);
    QFETCH(int, lines);
    // Ten lines are longer than the old file, one is shorter.
    const int size = lines == 1 ? 3 : 20;
    QVERIFY(entries(lines, size).size() < OldContent.size() || lines > 1);
    auto dir = openDir();
    const QString folder = dir->filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));
    const QString links = folder + QStringLiteral("/Liens.txt");
    const QString other = dir->filePath(QStringLiteral("other name"));
    writeAll(links, OldContent);
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(links).constData(), QFile::encodeName(other).constData()), 0);
    // Given back whatever happens, so that the folder can be removed.
    const auto giveBack = [&] {
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        ::chmod(QFile::encodeName(links).constData(), 0600);
    };
    auto restore = qScopeGuard(giveBack);
    QCOMPARE(::chmod(QFile::encodeName(links).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    const Saved result = saveAs(links, lines, size, loadFirst);
    giveBack();

    QStringList expected;
    for (const QString &text : reported)
        expected.append(text == QLatin1String("<kept>") ? keptText(links) : text.arg(QDir::toNativeSeparators(links)));
    QCOMPARE(result.reported, expected);
    QCOMPARE(result.exitCode, saved ? 0 : 1);
    QCOMPARE(readAll(links), saved ? entries(lines, size) : OldContent);
    if (hardLink)
        QCOMPARE(readAll(other), entries(lines, size));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Liens.txt")});
#else
    QSKIP("needs POSIX permissions");
#endif
}

// Things at the links file's place that cannot be read as a list: the start
// reports them at once, and the exit leaves them as they are.
void TstFaults::unreadableAtStartIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
#ifdef Q_OS_UNIX
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link to an endless device") << "zero";
#endif
    QTest::newRow("file over the size limit") << "huge";
}

void TstFaults::unreadableAtStartIsKept()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString links = dir.filePath(QStringLiteral("Liens.txt"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(links));
        writeAll(links + QStringLiteral("/inside"), "kept");
    } else if (kind == QLatin1String("pipe")) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(links).constData(), 0600), 0);
#endif
    } else if (kind == QLatin1String("zero")) {
        // The link leads to the test's own node, never to the machine's
        // /dev/zero: a save that went through it could only replace that node.
        const QString device = dir.filePath(QStringLiteral("zero"));
#ifdef Q_OS_LINUX
        const bool made = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 5)) == 0;
#else
        const bool made = false;
#endif
        // Where no device node can be made, an endless pipe stands for it.
        if (!made)
            QCOMPARE(::mkfifo(QFile::encodeName(device).constData(), 0600), 0);
        QVERIFY(QFile::link(device, links));
    } else {
        QFile file(links);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(MaxLinksFileSize + 1)); // sparse: no disk is used
    }
    const QFileInfo before(links);

    Window w(dir.path());
    QCOMPARE(w.errors.errors,
             QStringList{QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(QDir::toNativeSeparators(links))});
    QCOMPARE(w.window->lbPermanenteList().count(), 0);
    closeWith(w, "new\r\n");
    QCOMPARE(w.errors.errors.size(), 2);
    QCOMPARE(w.errors.errors.at(1), keptText(links));

    const QFileInfo after(links);
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.size(), before.size());
    if (kind == QLatin1String("folder"))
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
