// The numbered series' template and number text.
#include "numbertemplate.h"

#include <QTest>

// Checks the template that turns a number's text into an address, the number text itself, and the
// size of a whole series. Each test slot runs once per row of the slot whose name adds _data, and
// fetches the columns by the names declared there. The functions under test are called directly
// and the slots share no state, so rows can be added or run alone. The last test ties the other
// two together: it builds each item from a number text and a template, and compares the total
// length with the computed one.
class TstTemplate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_data();
    void format();
    void seriesNumber_data();
    void seriesNumber();
    void seriesSizeMatchesTheItems_data();
    void seriesSizeMatchesTheItems();
};

// Rows with valid set to false carry an empty text that is not compared; format() checks the
// untouched output and the error instead.
void TstTemplate::format_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("http://x/page%s.html") << QByteArray("07") << true
                           << QByteArray("http://x/page07.html");
    QTest::newRow("upper case") << QByteArray("a%Sb") << QByteArray("1") << true << QByteArray("a1b");
    QTest::newRow("index repeats") << QByteArray("%0:s-%0:s") << QByteArray("7") << true << QByteArray("7-7");
    QTest::newRow("plain then index") << QByteArray("%s-%0:s") << QByteArray("7") << true << QByteArray("7-7");
    QTest::newRow("width") << QByteArray("%5s") << QByteArray("7") << true << QByteArray("    7");
    QTest::newRow("left aligned") << QByteArray("%-5s|") << QByteArray("7") << true << QByteArray("7    |");
    QTest::newRow("precision cuts") << QByteArray("%.1s") << QByteArray("12") << true << QByteArray("1");
    QTest::newRow("precision zero") << QByteArray("a%.0sb") << QByteArray("12") << true << QByteArray("ab");
    // Precision cuts before width pads: 123 becomes 12, then two spaces fill it to four.
    QTest::newRow("width and precision") << QByteArray("%4.2s") << QByteArray("123") << true << QByteArray("  12");
    // The leading 0 belongs to the width and does not ask for zero filling, so the padding is
    // still spaces.
    QTest::newRow("zero in width") << QByteArray("%05s") << QByteArray("7") << true << QByteArray("    7");
    QTest::newRow("width under length") << QByteArray("%1s") << QByteArray("123") << true << QByteArray("123");
    QTest::newRow("percent") << QByteArray("100%%") << QByteArray("7") << true << QByteArray("100%");
    QTest::newRow("trailing percent") << QByteArray("a%") << QByteArray("7") << true << QByteArray("a");
    QTest::newRow("cut off conversion") << QByteArray("a%-5") << QByteArray("7") << true << QByteArray("a");
    QTest::newRow("no conversion") << QByteArray("http://x/") << QByteArray("7") << true << QByteArray("http://x/");
    QTest::newRow("empty") << QByteArray() << QByteArray("7") << true << QByteArray();
    // The literal is split because \xe9 followed directly by 1 would be read as one longer hex
    // escape.
    QTest::newRow("8-bit bytes kept") << QByteArray("caf\xe9%s") << QByteArray("1") << true
                                      << QByteArray("caf\xe9"
                                                    "1");
    QTest::newRow("two plain") << QByteArray("%s%s") << QByteArray("7") << false << QByteArray();
    // After index 0 a plain %s asks for the next argument, and only one number is given. The
    // reverse order, %s then %0:s, is accepted above.
    QTest::newRow("index then plain") << QByteArray("%0:s%s") << QByteArray("7") << false << QByteArray();
    QTest::newRow("other index") << QByteArray("%1:s") << QByteArray("7") << false << QByteArray();
    QTest::newRow("number letter") << QByteArray("%d") << QByteArray("7") << false << QByteArray();
    QTest::newRow("asterisk width") << QByteArray("%*s") << QByteArray("7") << false << QByteArray();
    QTest::newRow("asterisk precision") << QByteArray("%.*s") << QByteArray("7") << false << QByteArray();
    QTest::newRow("asterisk index") << QByteArray("%*:s") << QByteArray("7") << false << QByteArray();
    // The 2 reads as a width and F as the conversion letter, which is refused. A literal percent
    // sign has to be doubled.
    QTest::newRow("percent-encoded address")
        << QByteArray("http://x/a%2Fb") << QByteArray("7") << false << QByteArray();
    QTest::newRow("minus before index") << QByteArray("%-0:s") << QByteArray("7") << false << QByteArray();
    QTest::newRow("huge width") << QByteArray("%999999999s") << QByteArray("7") << false << QByteArray();
    // Twenty digits exceed 64 bits, so the value must be refused rather than wrap to a small one.
    QTest::newRow("huge precision") << QByteArray("%.99999999999999999999s") << QByteArray("7") << false
                                    << QByteArray();
    QTest::newRow("largest width") << QByteArray("%4095s") << QByteArray("7") << true << (QByteArray(4094, ' ') + "7");
}

void TstTemplate::format()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, number);
    QFETCH(bool, valid);
    QFETCH(QByteArray, text);
    // Filled beforehand so that a refused pattern can be seen to leave the output alone.
    QByteArray out = "untouched";
    QString error;
    QCOMPARE(formatTemplate(pattern, number, &out, &error), valid);
    if (valid) {
        QCOMPARE(out, text);
        QVERIFY(error.isEmpty());
    } else {
        QCOMPARE(out, QByteArray("untouched"));
        QVERIFY(error.startsWith(QStringLiteral("Le modèle d'adresses est incorrect")));
    }
}

void TstTemplate::seriesNumber_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("zeroes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("padded") << qint64(7) << 3 << true << QByteArray("007");
    QTest::newRow("not padded") << qint64(7) << 3 << false << QByteArray("7");
    QTest::newRow("wide enough") << qint64(100) << 3 << true << QByteArray("100");
    // Zeros fill on the left of the finished text, sign included: -5 is two characters, so width 3
    // gives 0-5 and not -05.
    QTest::newRow("zeros before minus") << qint64(-5) << 3 << true << QByteArray("0-5");
    QTest::newRow("zero") << qint64(0) << 3 << true << QByteArray("000");
    QTest::newRow("negative width") << qint64(-5) << 2 << true << QByteArray("-5");
}

void TstTemplate::seriesNumber()
{
    QFETCH(qint64, n);
    QFETCH(int, width);
    QFETCH(bool, zeroes);
    QFETCH(QByteArray, text);
    // The :: is needed: inside the class the plain name means this slot.
    QCOMPARE(::seriesNumber(n, width, zeroes), text);
}

// The size worked out in runs of equal text length is the size of the items made.
void TstTemplate::seriesSizeMatchesTheItems_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<bool>("zeroes");
    // Width 4 comes from 1003, so each of the 997 items is 10 bytes long, 9970 in all.
    QTest::newRow("padded, across lengths") << QByteArray("p%s.html") << qint64(7) << qint64(1003) << true;
    QTest::newRow("plain, across lengths") << QByteArray("p%s.html") << qint64(7) << qint64(1003) << false;
    QTest::newRow("negative to positive") << QByteArray("%s|%0:5s") << qint64(-123) << qint64(45) << true;
    // Only -1000 is longer than the second width: it gives 2 + 5 bytes, the other 999 give 2 + 4,
    // so 6001 in all.
    QTest::newRow("negative, plain, cut") << QByteArray("%.2s%0:-4s") << qint64(-1000) << qint64(-1) << false;
    QTest::newRow("one item") << QByteArray("x%sy") << qint64(100) << qint64(100) << true;
    // The start lies past the end: the loop makes nothing and the size must be 0.
    QTest::newRow("none") << QByteArray("x%sy") << qint64(5) << qint64(3) << true;
}

void TstTemplate::seriesSizeMatchesTheItems()
{
    QFETCH(QByteArray, pattern);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(bool, zeroes);
    const NumberTemplate compiled(pattern);
    QVERIFY(compiled.isValid());
    // Padding follows the length of the last number, so a longer negative start such as -123 with
    // an end of 45 simply exceeds the width of 2.
    const int width = int(QByteArray::number(to).size());
    qint64 made = 0;
    for (qint64 n = from; n <= to; ++n)
        made += compiled.format(::seriesNumber(n, width, zeroes)).size();
    QCOMPARE(seriesSize(compiled, from, to, zeroes), made);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstTemplate)
#include "tst_template.moc"
