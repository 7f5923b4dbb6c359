// The links file: its codec, its size limit, and saving that never loses the old file.
#include "entrylist.h"
#include "errors.h"
#include "linksfile.h"
#include "listops.h"
#include "page.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void serializeEndsEveryEntryWithCrLf();
    void roundTripKeepsEveryByte();
    void loadMissingFileReports();
    void saveReplacesWholeFile();
    void loadSizeLimit_data();
    void loadSizeLimit();
    void shortWriteReports();
    void listOperationsWithoutSelection();
};

void TstLinks::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("entries");
    using L = QList<QByteArray>;
    QTest::newRow("empty") << QByteArray() << L{};
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << L{"a", "b"};
    QTest::newRow("lf") << QByteArray("a\nb\n") << L{"a", "b"};
    QTest::newRow("cr") << QByteArray("a\rb\r") << L{"a", "b"};
    QTest::newRow("mixed") << QByteArray("a\rb\nc\r\nd") << L{"a", "b", "c", "d"};
    QTest::newRow("no final line end") << QByteArray("a\r\nb") << L{"a", "b"};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\na\n\n") << L{"", "", "a", ""};
    QTest::newRow("lf cr is two ends") << QByteArray("a\n\rb") << L{"a", "", "b"};
    QTest::newRow("blanks kept") << QByteArray("  a  \r\n") << L{"  a  "};
    QTest::newRow("duplicates kept") << QByteArray("a\na\n") << L{"a", "a"};
    QTest::newRow("nul kept") << QByteArray("a\0b\r\nc", 6) << L{QByteArray("a\0b", 3), "c"};
    QTest::newRow("lone empty line") << QByteArray("\r\n") << L{""};
}

void TstLinks::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, entries);
    QCOMPARE(parseLinks(content), entries);
}

void TstLinks::serializeEndsEveryEntryWithCrLf()
{
    QCOMPARE(serializeLinks({}), QByteArray());
    QCOMPARE(serializeLinks({"a", "", "b"}), QByteArray("a\r\n\r\nb\r\n"));
}

void TstLinks::roundTripKeepsEveryByte()
{
    // Invalid UTF-8 (a Windows code page file), a NUL, and a line far over 4095 bytes.
    QByteArray content("caf\xe9\r\nx\0y\r\n", 11);
    content += QByteArray(10000, 'L') + "\r\n";
    QCOMPARE(serializeLinks(parseLinks(content)), content);
    QCOMPARE(parseLinks(content).at(2).size(), 10000);
}

void TstLinks::loadMissingFileReports()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Liens.txt"));
    try {
        loadLinksFile(path);
        QFAIL("no error");
    } catch (const VimbrelError &error) {
        QCOMPARE(standardErrorText(error.message()), QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(path));
    }
}

void TstLinks::saveReplacesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Liens.txt"));
    saveLinksFile(path, {"one", "two", "three"});
    saveLinksFile(path, {"x"});
    QCOMPARE(loadLinksFile(path), (QList<QByteArray>{"x"}));
    saveLinksFile(path, {});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), 0);
}

void TstLinks::loadSizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("under") << 99 << true;
    QTest::newRow("at") << 100 << true;
    QTest::newRow("over") << 101 << false;
}

void TstLinks::loadSizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Liens.txt"));
    saveLinksFile(path, {QByteArray(size - 2, 'a')});
    if (read)
        QCOMPARE(loadLinksFile(path, 100), QList<QByteArray>{QByteArray(size - 2, 'a')});
    else
        QVERIFY_THROWS_EXCEPTION(VimbrelError, loadLinksFile(path, 100));
}

void TstLinks::shortWriteReports()
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    try {
        writeLinks(full, {QByteArray(100000, 'a')});
        full.flush();
        QFAIL("no error");
    } catch (const VimbrelError &error) {
        QCOMPARE(error.message(), QStringLiteral("Erreur d'écriture dans le flux"));
    }
}

void TstLinks::listOperationsWithoutSelection()
{
    EntryList from;
    EntryList to;
    from.append("a");
    try {
        moveEntry(from, -1, to);
        QFAIL("no error");
    } catch (const VimbrelError &error) {
        QCOMPARE(standardErrorText(error.message()), QStringLiteral("Index de liste hors limites (-1)"));
    }
    QCOMPARE(from.count(), 1);
    QCOMPARE(to.count(), 0);
    QVERIFY_THROWS_EXCEPTION(VimbrelError, selectedText(from, -1));

    // An entry that carries a page leaves it behind when it moves.
    const TPage page;
    from.append("b", &page);
    moveEntry(from, 1, to);
    QCOMPARE(to.at(0).text, QByteArray("b"));
    QVERIFY(!to.at(0).page);
    QCOMPARE(from.count(), 1);
}

QTEST_GUILESS_MAIN(TstLinks)
#include "tst_links.moc"
