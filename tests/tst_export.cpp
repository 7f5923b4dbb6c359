// Pages made readable without the program: safe file names, archives read
// whole or not, the single HTML file, the index, and the export that writes
// them all off the window's thread.
#include "offlinecopy.h"
#include "offlineexport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <memory>

using OfflineCopy::IndexEntry;

namespace {

// The whole policy is spelled out here, so tests compare it byte for byte with what the copies and
// the index contain. With default-src 'none', scripts and network loads are refused, and what a
// copy needs must come from data: URLs or inline styles. The tag closes itself with " />" because
// listed() reads the index, which carries it, as XML.
const QByteArray Csp = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
                       "style-src data: 'unsafe-inline'; font-src data:; media-src data:; frame-src data:\" />";
// The boundary has leading dashes of its own, so a delimiter line starts with six: the "--" that
// MIME adds, then these four. No part's content may contain such a line, or the archive would
// split there.
const QByteArray Boundary = "----MultipartBoundary--fixture0123----";

// A part of a hand-built archive, its content written as its encoding wants.
struct Resource
{
    // Written as is after Content-Type, so a charset parameter goes in here too.
    QByteArray type;
    // Only a label: mhtml() encodes nothing, so the body must already be in this encoding.
    QByteArray encoding;
    // The address by which references find the part. It may itself be a cid: URL, as the
    // stylesheet's is in pageArchive().
    QByteArray location;
    QByteArray body;
    // The Content-ID without its angle brackets, what follows cid: in a reference. Left empty, no
    // such header is written.
    QByteArray id = {};
};

// As Chromium writes one: CRLF, the boundary in a folded header, the closing
// boundary last.
QByteArray mhtml(const QList<Resource> &parts)
{
    // The empty line after the boundary parameter ends the headers; the further CRLF is a blank
    // preamble, which a reader has to skip before the first delimiter.
    QByteArray out = "From: <Saved by Blink>\r\n"
                     "Snapshot-Content-Location: https://ex.com/page\r\n"
                     "Subject: Page\r\n"
                     "Date: Tue, 16 Dec 2025 10:00:00 -0000\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: multipart/related;\r\n"
                     "\ttype=\"text/html\";\r\n"
                     "\tboundary=\""
                     + Boundary + "\"\r\n\r\n\r\n";
    for (const Resource &part : parts) {
        out += "--" + Boundary + "\r\nContent-Type: " + part.type + "\r\n";
        // A part without an id can still be found by its Content-Location.
        if (!part.id.isEmpty())
            out += "Content-ID: <" + part.id + ">\r\n";
        // The CRLF after the body belongs to the next delimiter, not to the content; a reader that
        // kept it would add two bytes to each part.
        out += "Content-Transfer-Encoding: " + part.encoding + "\r\nContent-Location: " + part.location + "\r\n\r\n"
               + part.body + "\r\n";
    }
    // The final CRLF is not needed to close the archive. Tests that cut the end count on this
    // layout: two bytes less loses the line end, three loses a dash of the closing boundary as
    // well.
    return out + "--" + Boundary + "--\r\n";
}

// Base64 broken into lines of 76 characters, the most MIME allows, with the CRLF put before each
// line but the first so that none trails. The fixtures are shorter: the 15 bytes of ImageA give 20
// characters, a single line.
QByteArray base64(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += (i ? "\r\n" : "") + encoded.mid(i, 76);
    return out;
}

// The URL a copy is expected to hold. Its base64 is unbroken, unlike the archive's, so a test that
// finds it knows the content was decoded and encoded again.
QByteArray dataUrl(const QByteArray &type, const QByteArray &data)
{
    return "data:" + type + ";base64," + data.toBase64();
}

// The images share the PNG signature and differ in their tail, so one inlined in place of another
// is noticed. They are not real pictures: nothing here draws them.
const QByteArray ImageA = QByteArray("\x89PNG\r\n\x1a\n", 8) + "image a";
const QByteArray ImageQ = QByteArray("\x89PNG\r\n\x1a\n", 8) + "image q";
const QByteArray Background = QByteArray("\x89PNG\r\n\x1a\n", 8) + "fond";
const QByteArray Font = "wOF2 une police";

// A page in windows-1252, quoted-printable with soft line breaks, with a
// stylesheet by cid: whose url()s name an image and a font, images by their
// address (one with &amp; in its query), a frame, and links to the site.
QByteArray pageArchive()
{
    const QByteArray page =
        "<!DOCTYPE html><html><head><meta http-equiv=3D\"Content-Type\" content=3D\"text/=\r\n"
        "html; charset=3Dwindows-1252\"><title>Caf=E9</title>\r\n"
        "<link rel=3D\"stylesheet\" type=3D\"text/css\" href=3D\"cid:css-1@mhtml.blink\" /=\r\n"
        "></head><body><img src=3D\"https://ex.com/img/a.png\"><img src=3D\"https://ex.c=\r\n"
        "om/q.png?w=3D1&amp;h=3D2\"><iframe src=3D\"cid:frame-1@mhtml.blink\"></iframe>=\r\n"
        "<a href=3D\"https://ex.com/suite\">suite</a> <a href=3D\"https://ex.com/img/a.png\">i</a></body></html>";
    // The page comes first. The two cid: references are resolved in different ways: the stylesheet
    // has its cid: URL as its Content-Location and no Content-ID, while the frame has a web
    // address there and is found by its Content-ID. The query of q.png has a plain & here but
    // &amp; in the page. The first image is used by both the page and the frame.
    return mhtml({
        {"text/html; charset=windows-1252", "quoted-printable", "https://ex.com/page", page, "frame-0@mhtml.blink"},
        {"text/css", "quoted-printable", "cid:css-1@mhtml.blink",
         "body { background: url(\"https://ex.com/bg.png\"); }\r\n"
         "@font-face { font-family: F; src: url(https://ex.com/f.woff2); }"},
        {"image/png", "base64", "https://ex.com/img/a.png", base64(ImageA)},
        {"image/png", "base64", "https://ex.com/q.png?w=1&h=2", base64(ImageQ)},
        {"image/png", "base64", "https://ex.com/bg.png", base64(Background)},
        {"font/woff2", "base64", "https://ex.com/f.woff2", base64(Font)},
        {"text/html", "quoted-printable", "https://ex.com/frame.html",
         "<html><head></head><body><img src=3D\"https://ex.com/img/a.png\"></body></html>", "frame-1@mhtml.blink"},
    });
}

// A page with one image, the smallest archive worth exporting.
QByteArray smallArchive()
{
    // The image is the last part, so a cut near the end of the archive falls in it or in the
    // closing boundary.
    return mhtml({{"text/html; charset=utf-8", "quoted-printable", "https://ex.com/page",
                   "<html><head></head><body><img src=3D\"https://ex.com/img/a.png\"></body></html>"},
                  {"image/png", "base64", "https://ex.com/img/a.png", base64(ImageA)}});
}

// The data: URL in an attribute, decoded.
QByteArray attributeData(const QByteArray &html, const QString &attribute)
{
    // The media type and an optional charset are skipped and the base64 is captured. Excluding
    // quotes keeps the match inside one attribute value.
    static const QRegularExpression anyData(QStringLiteral("\"data:[^;\"]+(?:;charset=[^;\"]+)?;base64,([^\"]*)\""));
    // The attribute is put into the pattern unescaped, so it must hold no special characters; it
    // may bring a piece of its tag, as "<iframe src" does, to pick one element. The first match in
    // the page is the one used, and an attribute whose value is not a data: URL is passed over.
    const QRegularExpression data(attribute + QStringLiteral("=") + anyData.pattern());
    // Latin-1 maps each byte to one character and back, so a page in any charset can be searched
    // without loss.
    const QRegularExpressionMatch match = data.match(QString::fromLatin1(html));
    return match.hasMatch() ? QByteArray::fromBase64(match.captured(1).toLatin1()) : QByteArray();
}

// True only if the file opened and took all the bytes. The file is closed on return, so the caller
// can hand the path to the code under test at once.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened reads as empty, so a comparison with the expected content fails
// without a separate check.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An index's pages as a reader sees them: how deep, in what state, which
// text links where.
struct Listed
{
    // How many list items enclose this one: 0 for the outermost.
    int depth = 0;
    // The class of the list item, which tells the page's state.
    QString kind;
    // The text of the elements of class "copie" or "titre": the name is a link when there is a
    // copy, plain text otherwise.
    QString title;
    // The href as written, still percent-encoded; empty when there is no such link. The same holds
    // for the address and the archive.
    QString copy;
    QString address;
    QString archive;
    // All the text of the item, title included, but not that of the items nested in it.
    QString text;
};

// The index is read as XML, so that its nesting is the parser's, not a
// search's; *error says why it does not read.
QList<Listed> listed(const QByteArray &index, QString *error, QString *heading = nullptr)
{
    QList<Listed> items;
    // The items not closed yet, outermost first. They are kept as positions, not pointers, because
    // appending to the list may move its elements.
    QList<qsizetype> open;
    QXmlStreamReader xml(index);
    // What the text now being read belongs to: a class name inside an item, a tag name outside the
    // list.
    QString reading;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString kind = xml.attributes().value("class").toString();
            const QString href = xml.attributes().value("href").toString();
            if (xml.name() == u"li") {
                Listed item;
                // Taken before the item itself is pushed, so an item inside one other gets 1.
                item.depth = int(open.size());
                item.kind = kind;
                items.append(item);
                open.append(items.size() - 1);
            } else if (!open.isEmpty()) {
                // An element without a class leaves this empty, so its text goes to the item's
                // text but not to its title.
                reading = kind;
                if (kind == "copie")
                    items[open.last()].copy = href;
                else if (kind == "adresse")
                    items[open.last()].address = href;
                else if (kind == "archive")
                    items[open.last()].archive = href;
            } else {
                // Outside the items, it is the tag that tells the heading's text from the rest,
                // such as the title in the head.
                reading = xml.name().toString();
            }
        } else if (xml.isEndElement()) {
            // There is always one to remove: the parser reports an end only for an element it has
            // opened, and stops with an error on a mismatched tag.
            if (xml.name() == u"li")
                open.removeLast();
            // Text that follows a closed element no longer counts as title, even if it is still in
            // the same item.
            reading.clear();
        } else if (xml.isCharacters() && !open.isEmpty()) {
            // Text goes to the innermost open item. It is added, not assigned, because the parser
            // may give one run of text in several pieces.
            items[open.last()].text += xml.text();
            if (reading == "copie" || reading == "titre")
                items[open.last()].title += xml.text();
        } else if (xml.isCharacters() && reading == "h1" && heading) {
            *heading += xml.text();
        }
    }
    *error = xml.hasError() ? xml.errorString() : QString();
    // After an error this holds what was read up to there, so callers check *error before they
    // trust the list.
    return items;
}

// An entry with no copy: file and archive stay unset, and the tests that want links fill them in.
// A call with only the first three arguments makes a page that was read.
IndexEntry entry(int depth, const QString &title, const QString &address,
                 IndexEntry::State state = IndexEntry::State::Read, const QString &reason = {})
{
    IndexEntry made;
    made.depth = depth;
    made.title = title;
    made.address = address;
    made.state = state;
    made.reason = reason;
    return made;
}

OfflineExport::Result resultOf(const QSignalSpy &finished)
{
    // The signal carries the result first and a message second. There must be a signal already, so
    // this is called once finished.wait() has returned true.
    return finished.at(0).at(0).value<OfflineExport::Result>();
}

} // namespace

// Qt Test runs each private slot as a test, and runs it once per row where a slot of the same name
// ending in _data fills a table. The object holds no data: each test builds its own archives and
// folders, so they can be run alone or in any order.
class TstExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void safeName_data();
    void safeName();
    void singleFileInlinesEverything();
    void singleFileHead_data();
    void singleFileHead();
    void singleFileSrcsetKeepsWhatIsHeld();
    void hostileArchives_data();
    void hostileArchives();
    void isWhole_data();
    void isWhole();
    void cutShortAnywhereIsNotWhole();
    void isWholeFile();
    void indexEscapes_data();
    void indexEscapes();
    void indexStates();
    void indexNesting();
    void exportWritesIndexAndCopies();
    void secondExportLandsBeside();
    void cancelLeavesNoFolder();
    void deletedBeforeItEndsLeavesNoFolder();
    void unusableParentFails();
};

// number -1: the title alone, as a folder is named.
void TstExport::safeName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");
    // With "0001 " in front, 94 characters make 99, which leaves exactly one place before the
    // limit of 100. The rows that use it put something awkward in that place.
    const QString x94(94, QLatin1Char('x'));
    QTest::newRow("slashes") << QString("a/b\\c") << 1 << QString("0001 a b c");
    // A run of refused characters gives a single space: the quote and the bracket after x become
    // one. The & is kept, since file names may have it.
    QTest::newRow("markup") << QString("<a href=\"x\">&") << 2 << QString("0002 a href= x &");
    QTest::newRow("forbidden") << QString("Q: *why*? | yes") << 3 << QString("0003 Q why yes");
    // Nothing of the title is left, so the name is the number alone, without the space that would
    // have followed it.
    QTest::newRow("dot dot") << QString("..") << 4 << QString("0004");
    QTest::newRow("dot") << QString(".") << 5 << QString("0005");
    QTest::newRow("empty") << QString() << 12 << QString("0012");
    // The literal is split because d is a hexadecimal digit: written together, \x01d would be read
    // as one escape.
    QTest::newRow("controls") << QString("a\tb\nc\x01"
                                         "d\x7f")
                              << 6 << QString("0006 a b c d");
    QTest::newRow("leading and trailing dots and spaces") << QString(" .Titre. . ") << 7 << QString("0007 Titre");
    QTest::newRow("non-Latin") << QString("日本語 Ελληνικά") << 8 << QString("0008 日本語 Ελληνικά");
    // Five characters for the number and its space leave 95 for the title.
    QTest::newRow("300 characters") << QString(300, QLatin1Char('x')) << 9 << "0009 " + QString(95, QLatin1Char('x'));
    // The 100th character is the space, and a name may not end with one, so trimming has to come
    // after the cut: 99 characters are left.
    QTest::newRow("cut before a space") << x94 + " yy" << 1 << "0001 " + x94;
    // Each emoji takes two UTF-16 units. Only the first half would fit as the 100th, so the whole
    // character goes.
    QTest::newRow("surrogate pair at the cut") << x94 + "😀😀" << 1 << "0001 " + x94;
    // This character takes 3 bytes in UTF-8, so the limit of 200 bytes is reached first: 5 + 65 ×
    // 3 = 200, where the limit in characters would let 95 through.
    QTest::newRow("cut by UTF-8 bytes") << QString(150, QChar(0x65E5)) << 1 << "0001 " + QString(65, QChar(0x65E5));
    // U+202E makes the text after it display backwards, so that this name would look as if it
    // ended in "exe.jpg". It is replaced like a control character.
    QTest::newRow("bidi override") << QString("abc\u202Egpj.exe") << 1 << QString("0001 abc gpj.exe");
    QTest::newRow("broken pair") << QString(QChar(0xD83D)) + "a" << 1 << QString("0001 a");
    // With the number in front the name is no longer a device's, so no underscore is added.
    QTest::newRow("device name after a number") << QString("CON") << 10 << QString("0010 CON");
    // Four digits is a minimum width: a larger number is written whole, not cut.
    QTest::newRow("number past four digits") << QString("a") << 12345 << QString("12345 a");
    // Windows reserves these names in any case, even with an extension or with spaces before the
    // dot, as the next rows show. An underscore in front is enough to free them.
    QTest::newRow("CON") << QString("CON") << -1 << QString("_CON");
    QTest::newRow("nul.txt") << QString("nul.txt") << -1 << QString("_nul.txt");
    QTest::newRow("Com3") << QString("Com3") << -1 << QString("_Com3");
    QTest::newRow("lpt9.doc") << QString("lpt9.doc") << -1 << QString("_lpt9.doc");
    QTest::newRow("aux .txt") << QString("aux .txt") << -1 << QString("_aux .txt");
    QTest::newRow("CONSOLE is no device") << QString("CONSOLE") << -1 << QString("CONSOLE");
    // Without a number there is nothing to fall back on and the result is empty: it is for the
    // caller to have another name ready.
    QTest::newRow("nothing left") << QString(" ..?") << -1 << QString();
    // Without a number the cut comes at 99 characters, one less than the limit checked below.
    QTest::newRow("folder of 300 characters") << QString(300, QLatin1Char('y')) << -1 << QString(99, QLatin1Char('y'));
}

void TstExport::safeName()
{
    QFETCH(QString, title);
    QFETCH(int, number);
    QFETCH(QString, expected);
    // The two forms differ by more than the prefix: only a name without a number can be empty or
    // need the underscore.
    const QString name = number < 0 ? OfflineCopy::safeName(title) : OfflineCopy::safeName(title, number);
    QCOMPARE(name, expected);

    // What every system asks of a name, checked apart from the code that makes it.
    QVERIFY(name.size() <= 100);
    // Many file systems count bytes, up to 255 for a name; stopping at 200 leaves room for an
    // extension or a suffix such as " (2)".
    QVERIFY(name.toUtf8().size() <= 200);
    static const QRegularExpression refused(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f\\x7f]"));
    QVERIFY2(!refused.match(name).hasMatch(), qPrintable(name));
    QVERIFY(name != "." && name != "..");
    QVERIFY(!name.startsWith(' ') && !name.startsWith('.') && !name.endsWith(' ') && !name.endsWith('.'));
    // The device name must be followed by the end or by a dot, spaces allowed between, so CONSOLE
    // is not caught.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9]) *(\\.|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QVERIFY(!device.match(name).hasMatch());
    // Surrogates must come in pairs, high then low. The ++i inside the check steps over the low
    // half, which the next turn would otherwise report as standing alone.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i).isHighSurrogate())
            QVERIFY(i + 1 < name.size() && name.at(++i).isLowSurrogate());
        else
            QVERIFY(!name.at(i).isSurrogate());
    }
}

// Every reference to what the archive holds becomes a data: URL, in the page,
// in its stylesheet and in its frame; links to the site stay links.
void TstExport::singleFileInlinesEverything()
{
    QString error;
    const std::optional<QByteArray> html = OfflineCopy::singleFileHtml(pageArchive(), &error);
    QVERIFY2(html, qPrintable(error));

    QVERIFY(html->startsWith("<!DOCTYPE html><html><head>" + Csp));
    // The charset is the page's own: declared where it was, its bytes kept.
    QVERIFY(html->contains("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"));
    // The page already declares the charset its part names, so no second declaration is added.
    QVERIFY(!html->contains("<meta charset"));
    // A single byte E9 for é: the text was not converted to UTF-8, which would contradict the
    // declaration kept above.
    QVERIFY(html->contains("<title>Caf\xe9</title>"));

    QVERIFY(html->contains("<img src=\"" + dataUrl("image/png", ImageA) + "\">"));
    // Found only if &amp; is turned into & before the address is looked up, since the archive's
    // location has the plain character.
    QVERIFY(html->contains("<img src=\"" + dataUrl("image/png", ImageQ) + "\">"));
    QVERIFY(html->contains("<link rel=\"stylesheet\" type=\"text/css\" href=\"data:text/css;base64,"));
    // The first href holding a data: URL is the stylesheet's link. Inside it, only the addresses
    // have changed: the quotes around one url(), their absence around the other and the line end
    // between the rules are as they were.
    QCOMPARE(attributeData(*html, "href"), "body { background: url(\"" + dataUrl("image/png", Background)
                                               + "\"); }\r\n@font-face { font-family: F; src: url("
                                               + dataUrl("font/woff2", Font) + "); }");
    // The frame is treated as a page in its own right, with its own policy and its own copy of the
    // image. Its part names no charset, so none is declared.
    const QByteArray frame = attributeData(*html, "<iframe src");
    QCOMPARE(frame,
             "<html><head>" + Csp + "</head><body><img src=\"" + dataUrl("image/png", ImageA) + "\"></body></html>");

    // The two links are taken out first, one of them to an image the archive holds: a link is left
    // alone even then. No other address may remain. Encoded content cannot hide one from this
    // search in the page itself, and the stylesheet and the frame were compared in full above.
    QByteArray rest = *html;
    rest.replace("<a href=\"https://ex.com/suite\">", "").replace("<a href=\"https://ex.com/img/a.png\">", "");
    QVERIFY2(!rest.contains("ex.com") && !rest.contains("cid:"), rest.constData());
}

// The policy first in the head, made when there is none; the charset where a
// browser finds it; nothing that would take the reader to the site.
void TstExport::singleFileHead_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("charset declared") << QByteArray("text/html; charset=windows-1252")
                                      << QByteArray(
                                             "<html><head><meta charset=\"windows-1252\"><title>t</title></head>")
                                      << "<html><head>" + Csp
                                             + "<meta charset=\"windows-1252\"><title>t</title></head>";
    // The declaration goes right after the policy, with the charset's name as the part's header
    // spells it. The page's own tags keep their capitals.
    QTest::newRow("charset added") << QByteArray("text/html; charset=ISO-8859-1")
                                   << QByteArray("<HTML><HEAD><TITLE>t</TITLE></HEAD>")
                                   << "<HTML><HEAD>" + Csp + "<meta charset=\"ISO-8859-1\" /><TITLE>t</TITLE></HEAD>";
    // The part's header wins over the page: its charset is declared before the other, because a
    // browser goes by the first declaration it finds. The attributes of the head tag are kept.
    QTest::newRow("declared otherwise") << QByteArray("text/html; charset=utf-8")
                                        << QByteArray("<head lang=fr><meta charset=\"iso-8859-1\"></head>")
                                        << "<head lang=fr>" + Csp
                                               + "<meta charset=\"utf-8\" /><meta charset=\"iso-8859-1\"></head>";
    // The <head> inside the comment must not be taken for the real one. The new head goes directly
    // after the doctype, ahead of the line end, since anything before a doctype would put the
    // browser in quirks mode.
    QTest::newRow("no head: made after the doctype")
        << QByteArray("text/html; charset=utf-8") << QByteArray("<!DOCTYPE html>\r\n<!-- <head> --><p>x</p>")
        << "<!DOCTYPE html><head>" + Csp + "<meta charset=\"utf-8\" /></head>\r\n<!-- <head> --><p>x</p>";
    // The tag name has to be matched whole: "<header" also begins with "<head". With no doctype,
    // the new head goes at the very start.
    QTest::newRow("header is not head") << QByteArray("text/html") << QByteArray("<body><header>h</header></body>")
                                        << "<head>" + Csp + "</head><body><header>h</header></body>";
    QTest::newRow("no charset anywhere") << QByteArray("text/html") << QByteArray("<html><head></head></html>")
                                         << "<html><head>" + Csp + "</head></html>";
    // The policy only governs what is loaded into the page, so a refresh has to be removed for the
    // reader to stay on the copy. Attribute names and values are matched in any case.
    QTest::newRow("refresh removed") << QByteArray("text/html")
                                     << QByteArray("<head><META HTTP-EQUIV=\"Refresh\" content=\"0; "
                                                   "url=https://ex.com/\"><title>t</title></head>")
                                     << "<head>" + Csp + "<title>t</title></head>";
}

void TstExport::singleFileHead()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, expected);
    QString error;
    // The 8bit encoding leaves the page's bytes as they are, so the rows can be written without
    // escaping their equals signs.
    const std::optional<QByteArray> html =
        OfflineCopy::singleFileHtml(mhtml({{type, "8bit", "https://ex.com/page", page}}), &error);
    QVERIFY2(html, qPrintable(error));
    QCOMPARE(*html, expected);
}

// A browser picks a srcset's candidate by its own window and screen: only
// those the archive holds are left, so that it never picks one it cannot show.
void TstExport::singleFileSrcsetKeepsWhatIsHeld()
{
    // Four cases in one page: a list with one candidate held and one not, a list with none held, a
    // relative address, and two candidates separated by a comma without a space, the second with
    // &amp; in its query. A comma alone is not a separator in general, since addresses may contain
    // one.
    const QByteArray page = "<img src=\"https://ex.com/img/a.png\" srcset=\"https://ex.com/img/a.png 1x, "
                            "https://ex.com/a2.png 2x\"><picture><source srcset=\"/a3.png 640w\"></picture>"
                            "<img srcset=\"https://ex.com/a4.png 1x,https://ex.com/q.png?w=1&amp;h=2 3x\">";
    const std::optional<QByteArray> html =
        OfflineCopy::singleFileHtml(mhtml({{"text/html", "8bit", "https://ex.com/page", page},
                                           {"image/png", "base64", "https://ex.com/img/a.png", base64(ImageA)},
                                           {"image/png", "base64", "https://ex.com/q.png?w=1&h=2", base64(ImageQ)}}),
                                    nullptr);
    QVERIFY(html);
    const QByteArray a = dataUrl("image/png", ImageA);
    // The page has no head, so one was made in front of it; what is compared starts after its end
    // tag, 7 characters long. The descriptors 1x and 3x stay with their candidates, and a list
    // with nothing held becomes empty, not missing.
    QCOMPARE(html->sliced(html->indexOf("</head>") + 7),
             "<img src=\"" + a + "\" srcset=\"" + a + " 1x\"><picture><source srcset=\"\"></picture><img srcset=\""
                 + dataUrl("image/png", ImageQ) + " 3x\">");
}

// Whatever an archive holds, reading it ends: a page, or none and why. A
// mangled archive may still read, by chance.
constexpr int NoPage = 0, APage = 1, Either = 2;

void TstExport::hostileArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("outcome");
    // The boundary is unquoted here, which MIME allows and which a reader must accept as well as
    // the quoted form.
    const QByteArray header = "Content-Type: multipart/related; boundary=b\r\n\r\n";
    QTest::newRow("empty") << QByteArray() << NoPage;
    QTest::newRow("blanks") << QByteArray(" \r\n\r\n ") << NoPage;
    // The length is given because the data begins with a zero byte, where a plain string literal
    // would end.
    QTest::newRow("garbage") << QByteArray("\x00\xff\xfe garbage\r\n\r\n--x\r\n", 20) << NoPage;
    QTest::newRow("a page, not an archive") << QByteArray("<html><body>x</body></html>") << NoPage;
    // The body is split correctly, but without the boundary in the header it is not to be guessed
    // from there.
    QTest::newRow("no boundary") << QByteArray("Content-Type: multipart/related; type=\"text/html\"\r\n\r\n--b\r\n"
                                               "Content-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n")
                                 << NoPage;
    QTest::newRow("no part") << header + "--b--\r\n" << NoPage;
    QTest::newRow("no page") << header + "--b\r\nContent-Type: image/png\r\n\r\nxx\r\n--b--\r\n" << NoPage;
    // The part's headers never end and it has no body, yet it counts as a page, an empty one.
    QTest::newRow("headers only, cut short") << header + "--b\r\nContent-Type: text/html\r\n" << APage;
    // Reading is more lenient than isWhole(): a page whose archive stops early can still be shown
    // with what arrived.
    QTest::newRow("cut in a part") << pageArchive().first(pageArchive().size() * 2 / 3) << APage;
    // An image that does not decode properly must not cost the reader the page around it.
    QTest::newRow("base64 with junk") << header
                                             + "--b\r\nContent-Type: text/html\r\nContent-Location: https://x/\r\n\r\n"
                                               "<img src=\"https://x/a\">\r\n--b\r\nContent-Type: image/png\r\n"
                                               "Content-Transfer-Encoding: base64\r\nContent-Location: https://x/a\r\n"
                                               "\r\n!!@@##\xff\x01=====A===\r\n--b--\r\n"
                                      << APage;
    // The content ends in the middle of an escape, so the decoder must not read the missing second
    // digit past the end.
    QTest::newRow("quoted-printable cut at =") << header
                                                      + "--b\r\nContent-Type: text/html\r\n"
                                                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n=4"
                                               << APage;
    // The stylesheet imports itself in both forms CSS has, and the frame contains itself. Inlining
    // each reference without noticing the loop would never end.
    QTest::newRow("a stylesheet and a frame that hold themselves")
        << header
               + "--b\r\nContent-Type: text/html\r\n\r\n<link href=\"cid:s\"><iframe src=\"cid:f\"></iframe>\r\n"
                 "--b\r\nContent-Type: text/css\r\nContent-ID: <s>\r\n\r\n@import url(cid:s); @import \"cid:s\";\r\n"
                 "--b\r\nContent-Type: text/html\r\nContent-ID: <f>\r\n\r\n<iframe src=\"cid:f\">\r\n--b--\r\n"
        << APage;
    // Each repetition opens quotes, a tag and a url() that nothing closes, so a search for the end
    // of one may run through the whole text, 500 times over.
    QTest::newRow("unclosed quotes and tags")
        << header + "--b\r\nContent-Type: text/html\r\n\r\n"
               + QByteArray("<meta url(\" srcset=\"@import '<a href=").repeated(500)
        << APage;
    // Each stylesheet imports the next, and the last one names s5000, which is not in the archive.
    // A data: URL inside another is encoded again at each level and grows by a third, about 18
    // times over after ten levels, so inlining all 5000 is impossible: the depth has to be
    // bounded, in size as in stack.
    QByteArray chain = header + "--b\r\nContent-Type: text/html\r\n\r\n<link href=\"cid:s0\">\r\n";
    for (int i = 0; i < 5000; ++i)
        chain += "--b\r\nContent-Type: text/css\r\nContent-ID: <s" + QByteArray::number(i)
                 + ">\r\n\r\n@import url(cid:s" + QByteArray::number(i + 1) + ");\r\n";
    QTest::newRow("stylesheets imported 5000 deep") << chain + "--b--\r\n" << APage;
    QByteArray random(4096, Qt::Uninitialized);
    // A fixed seed gives the same bytes at each run, so a failure can be reproduced. The mangled
    // archive draws from the same generator afterwards: changing the size of the random row
    // changes that one too.
    QRandomGenerator generator(42);
    for (char &c : random)
        c = char(generator.bounded(256));
    QTest::newRow("random bytes") << random << NoPage;
    QByteArray mangled = pageArchive();
    // One byte in 13 is replaced, from the first on. Whether the boundary and the page's headers
    // survive is down to chance, hence the row's open outcome.
    for (qsizetype i = 0; i < mangled.size(); i += 13)
        mangled[i] = char(generator.bounded(256));
    QTest::newRow("mangled archive") << mangled << Either;
}

void TstExport::hostileArchives()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, outcome);
    QString error;
    std::optional<QByteArray> html;
    // On a thread with the stack macOS gives to threads, as the export's is.
    const std::unique_ptr<QThread> thread(
        QThread::create([&] { html = OfflineCopy::singleFileHtml(archive, &error); }));
    // It has to be set before start() to have an effect. With so little stack, recursion that
    // follows the archive's nesting too far crashes here instead of passing unnoticed on a roomy
    // main thread.
    thread->setStackSize(512 * 1024);
    thread->start();
    // The limit turns reading that never ends into a failure. Once this returns true the thread is
    // over, so html and error can be read without a lock.
    QVERIFY(thread->wait(20000));
    if (outcome != Either)
        QCOMPARE(bool(html), outcome == APage);
    // However damaged the archive, a page that comes out of it carries the policy; if none does,
    // there is a reason to show.
    if (html)
        QVERIFY(html->contains(Csp));
    else
        QVERIFY(!error.isEmpty());
    // An implication: what is called whole must also give a page. The reverse is not asked, as a
    // cut archive may still give one.
    QVERIFY(!OfflineCopy::isWhole(archive) || html);
}

// Whole: it reads, holds a page and ends with its closing boundary; read
// liberally, as other writers than Chromium write.
void TstExport::isWhole_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("whole");
    const QByteArray archive = smallArchive();
    QByteArray lineFeeds = archive;
    // The boundary, the headers and the base64 lines all lose their carriage returns, so no step
    // of the reading may insist on CRLF.
    lineFeeds.replace("\r\n", "\n");
    QByteArray anyCase = archive;
    anyCase.replace("Content-Type:", "CONTENT-type:").replace("Content-Location:", "content-location:");
    anyCase.replace("Content-Transfer-Encoding:", "content-TRANSFER-encoding:");
    QTest::newRow("whole") << archive << true;
    QTest::newRow("line feeds only") << lineFeeds << true;
    QTest::newRow("header names in any case") << anyCase << true;
    // MIME lets text follow the closing boundary, so it is not enough to look at the last bytes of
    // the archive.
    QTest::newRow("epilogue after the end") << archive + "\r\nepilogue\r\n" << true;
    QTest::newRow("last 10 bytes cut") << archive.chopped(10) << false;
    // The location line and the blank line after it take 46 characters, so 60 leaves 14 of the
    // image's 20 base64 characters. The search cannot stop at the page's part, whose location is
    // /page.
    QTest::newRow("cut in the image") << archive.first(archive.indexOf("Content-Location: https://ex.com/img") + 60)
                                      << false;
    // Three bytes less: the line end and one of the two final dashes. What remains looks like an
    // ordinary delimiter with a stray dash.
    QTest::newRow("closing boundary cut to one dash") << archive.chopped(3) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not MHTML") << QByteArray("<html><body>page</body></html>") << false;
    // It is well formed and properly closed, but without a page there is nothing to read in it.
    QTest::newRow("no page in it") << mhtml({{"image/png", "base64", "https://ex.com/a.png", base64(ImageA)}}) << false;
}

void TstExport::isWhole()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, whole);
    QCOMPARE(OfflineCopy::isWhole(archive), whole);
    // What reads whole also makes a copy with its image in it.
    if (whole)
        QVERIFY(OfflineCopy::singleFileHtml(archive, nullptr)->contains(dataUrl("image/png", ImageA)));
}

// Only the line end after the closing boundary may be lost.
void TstExport::cutShortAnywhereIsNotWhole()
{
    const QByteArray archive = pageArchive();
    QVERIFY(OfflineCopy::isWhole(archive.chopped(2)));
    // Every shorter beginning of the archive down to a single byte; the empty one is a row of
    // isWhole_data(). The message gives the number of bytes cut.
    for (qsizetype cut = 3; cut < archive.size(); ++cut)
        QVERIFY2(!OfflineCopy::isWhole(archive.chopped(cut)), qPrintable(QString::number(cut)));
}

void TstExport::isWholeFile()
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("entier.mhtml");
    // The accent also checks that a path outside ASCII reaches the file.
    const QString cut = dir.filePath("coupé.mhtml");
    QVERIFY(writeFile(whole, smallArchive()));
    QVERIFY(writeFile(cut, smallArchive().chopped(10)));
    QVERIFY(OfflineCopy::isWholeFile(whole));
    QVERIFY(!OfflineCopy::isWholeFile(cut));
    // A file that is absent, or a path that is a folder, is simply not whole: no error to handle
    // apart.
    QVERIFY(!OfflineCopy::isWholeFile(dir.filePath("absent.mhtml")));
    QVERIFY(!OfflineCopy::isWholeFile(dir.path()));
}

void TstExport::indexEscapes_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup and quotes") << QString("<b>\"Q&A\"</b> l'été") << QString("<b>\"Q&A\"</b> l'été");
    QTest::newRow("slashes and dots") << QString("a/b/../c") << QString("a/b/../c");
    QTest::newRow("non-Latin") << QString("日本語 Ελληνικά") << QString("日本語 Ελληνικά");
    // The shown text must be the address that indexEscapes() gives its entry, so the two have to
    // be changed together.
    QTest::newRow("no title: the address") << QString("") << QString("https://ex.com/?a=1&b=\"2\"");
}

// Titles and addresses read as they were; a copy's name is a link that
// keeps its spaces, # ? and % as part of the name.
void TstExport::indexEscapes()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    IndexEntry page = entry(0, title, "https://ex.com/?a=1&b=\"2\"");
    // The slash separates the folder and stays, while the other special characters are
    // percent-encoded: unencoded, # would start a fragment and ? a query, and the browser would
    // look for a file named "0001 x ". The é becomes its two UTF-8 bytes, %C3%A9.
    page.file = "pages/0001 x #?%é.html";
    page.archive = "pages/0001 x #?%é.mhtml";
    const QByteArray index = OfflineCopy::indexHtml("Pages <&> « lues »", {page});
    QVERIFY(index.startsWith("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n" + Csp));
    QVERIFY(index.contains("<meta charset=\"utf-8\" />"));
    QVERIFY(index.contains("<title>Pages &lt;&amp;&gt; « lues »</title>"));

    QString error;
    QString heading;
    // The parser undoes the escaping, so what it gives back is compared with the original strings.
    // Markup left unescaped in a title would show as a lost text or a parse error.
    const QList<Listed> items = listed(index, &error, &heading);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(heading, "Pages <&> « lues »");
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].title, shown);
    QCOMPARE(items[0].copy, "pages/0001%20x%20%23%3F%25%C3%A9.html");
    QCOMPARE(items[0].archive, "pages/0001%20x%20%23%3F%25%C3%A9.mhtml");
    QCOMPARE(items[0].address, page.address);
    // The address is also readable as text, so it is not lost when the index is printed.
    QVERIFY(items[0].text.contains(page.address));
}

// A copy linked only when there is one; why a page failed beside it; closed
// pages grey; pages not loaded yet said to be.
void TstExport::indexStates()
{
    using State = IndexEntry::State;
    std::vector<IndexEntry> entries{
        entry(0, "Lue", "https://ex.com/1"),
        entry(0, "Échouée", "https://ex.com/2", State::Failed, "délai dépassé"),
        entry(0, "Fermée", "https://ex.com/3", State::Closed),
        entry(0, "En attente", "https://ex.com/4", State::Waiting),
        entry(0, "Note", "note sans adresse"),
    };
    // It is the file name, not the state, that brings the link: only this entry gets one.
    entries[0].file = "pages/0001 Lue.html";
    entries[0].archive = "pages/0001 Lue.mhtml";
    const QByteArray index = OfflineCopy::indexHtml("Pages", entries);
    QString error;
    const QList<Listed> items = listed(index, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(items.size(), 5);
    QCOMPARE(items[0].kind, "lue");
    QCOMPARE(items[0].copy, "pages/0001%20Lue.html");
    QCOMPARE(items[1].kind, "echec");
    QVERIFY(items[1].copy.isEmpty());
    QCOMPARE(items[1].title, "Échouée");
    QVERIFY(items[1].text.contains("échec : délai dépassé"));
    QCOMPARE(items[2].kind, "fermee");
    // listed() does not look at styles, so the rule is searched for in the raw index. It names the
    // links and the address too, since a link has a colour of its own that it would not inherit.
    QVERIFY(index.contains(".fermee, .fermee a, .fermee .adresse { color: gray; }"));
    QCOMPARE(items[3].kind, "attente");
    QVERIFY(items[3].text.contains("pas encore chargée"));
    QVERIFY(!items[0].text.contains("pas encore") && !items[0].text.contains("échec"));
    // Only the web is linked to.
    QVERIFY(items[4].address.isEmpty());
    QVERIFY(items[4].text.contains("note sans adresse"));
}

void TstExport::indexNesting()
{
    // A depth that jumps by more than one is one more.
    const QList<int> depths{0, 1, 2, 2, 1, 0, 1, 0, 3};
    // Only the last value differs: it asks for 3 right after a 0 and gets 1. Going back up is not
    // limited, and the repeated 2 stays beside its neighbour.
    const QList<int> nested{0, 1, 2, 2, 1, 0, 1, 0, 1};
    std::vector<IndexEntry> entries;
    // The title is the position in the list, so the checks below also prove that the order is
    // kept.
    for (int i = 0; i < depths.size(); ++i)
        entries.push_back(entry(depths[i], QString::number(i), {}));
    QString error;
    const QList<Listed> items = listed(OfflineCopy::indexHtml("Pages", entries), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(items.size(), depths.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(items[i].title, QString::number(i));
        QCOMPARE(items[i].depth, nested[i]);
    }
    QVERIFY(OfflineCopy::indexHtml("Pages", {}).contains("<p>Aucune page.</p>"));
}

// Three pages: one copied, one with no archive, one whose archive was cut
// short; the last two listed without a copy.
void TstExport::exportWritesIndexAndCopies()
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("1.mhtml");
    const QString cut = dir.filePath("3.mhtml");
    QVERIFY(writeFile(whole, pageArchive()));
    QVERIFY(writeFile(cut, pageArchive().chopped(10)));
    // The export gets a folder apart from the source archives, so that what is found in it was
    // made by the export.
    QVERIFY(QDir(dir.path()).mkdir("exports"));
    using State = IndexEntry::State;
    // Each page pairs its index entry with the path of its archive; an empty path means there is
    // none. The entries name no copy: the export has to fill those names in for the pages it does
    // write.
    std::vector<OfflineExport::Page> pages{
        {entry(0, "Première <page>", "https://ex.com/page"), whole},
        {entry(1, "Sans copie", "https://ex.com/b", State::Failed, "délai dépassé"), {}},
        {entry(1, "Coupée", "https://ex.com/c"), cut},
    };
    // The second argument names the folder and goes through the rules of safeName(), hence "Export
    // lundi" without the colon; the third is the heading of the index.
    OfflineExport exporter(dir.filePath("exports"), "Export : lundi", "Pages lues", pages);
    // The spies are set before start(), so no signal can be missed.
    QSignalSpy progressed(&exporter, &OfflineExport::progressed);
    QSignalSpy finished(&exporter, &OfflineExport::finished);
    exporter.start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(resultOf(finished), OfflineExport::Result::Done);
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    // Progress counts the pages dealt with, not the copies written, so it reaches the total even
    // with two pages skipped.
    QCOMPARE(progressed.size(), 3);
    QCOMPARE(progressed.last(), (QList<QVariant>{3, 3}));

    const QString folder = dir.filePath("exports/Export lundi");
    QCOMPARE(exporter.folder(), folder);
    // The list comes sorted by name. Matching it exactly also shows that no temporary file stays
    // behind.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"index.html", "pages"}));
    // The cut archive leaves neither a page nor a copy of itself, although a page could have been
    // read from it.
    QCOMPARE(QDir(folder + "/pages").entryList(QDir::Files),
             (QStringList{"0001 Première page.html", "0001 Première page.mhtml"}));
    QCOMPARE(readFile(folder + "/pages/0001 Première page.mhtml"), pageArchive());
    QCOMPARE(readFile(folder + "/pages/0001 Première page.html"), *OfflineCopy::singleFileHtml(pageArchive(), nullptr));

    QString error;
    const QList<Listed> items = listed(readFile(folder + "/index.html"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].copy, "pages/0001%20Premi%C3%A8re%20page.html");
    QCOMPARE(items[0].archive, "pages/0001%20Premi%C3%A8re%20page.mhtml");
    QCOMPARE(items[1].depth, 1);
    QVERIFY(items[1].copy.isEmpty());
    QVERIFY(items[1].text.contains("délai dépassé"));
    // The entry says the page was read, yet it gets no link: the state alone does not promise a
    // copy.
    QCOMPARE(items[2].title, "Coupée");
    QVERIFY(items[2].copy.isEmpty());
}

// The same name twice: the second lands beside, the first is left as it was
// (its export object gone by then).
void TstExport::secondExportLandsBeside()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("1.mhtml");
    QVERIFY(writeFile(source, smallArchive()));
    const std::vector<OfflineExport::Page> pages{{entry(0, "Page", "https://ex.com/page"), source}};
    // The export lives only as long as the call, so each run ends with its object destroyed. The
    // folder's path is returned by value and survives it; a failure gives an empty string, which
    // matches no expected path.
    const auto run = [&](const QString &heading) {
        OfflineExport exporter(dir.path(), "Copie", heading, pages);
        QSignalSpy finished(&exporter, &OfflineExport::finished);
        exporter.start();
        return finished.wait(20000) && resultOf(finished) == OfflineExport::Result::Done ? exporter.folder()
                                                                                         : QString();
    };
    QCOMPARE(run("Première"), dir.filePath("Copie"));
    // Kept to compare once the second export is done, with a different heading so that an
    // overwritten index would show.
    const QByteArray firstIndex = readFile(dir.filePath("Copie/index.html"));
    QVERIFY(firstIndex.contains("<h1>Première</h1>"));
    QCOMPARE(run("Seconde"), dir.filePath("Copie (2)"));
    QVERIFY(readFile(dir.filePath("Copie (2)/index.html")).contains("<h1>Seconde</h1>"));
    QCOMPARE(readFile(dir.filePath("Copie/index.html")), firstIndex);
    QCOMPARE(QDir(dir.filePath("Copie/pages")).entryList(QDir::Files),
             (QStringList{"0001 Page.html", "0001 Page.mhtml"}));
}

// Pages that all read the same archive, enough of them that an export is still at work when its
// first progress arrives.
std::vector<OfflineExport::Page> manyPages(const QString &source, int count)
{
    std::vector<OfflineExport::Page> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back({entry(0, QString::number(i), "https://ex.com/" + QString::number(i)), source});
    return pages;
}

// Cancelled once under way: nothing is left of it.
void TstExport::cancelLeavesNoFolder()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("1.mhtml");
    QVERIFY(writeFile(source, pageArchive()));
    QVERIFY(QDir(dir.path()).mkdir("exports"));
    OfflineExport exporter(dir.filePath("exports"), "Copie", "Pages", manyPages(source, 300));
    QSignalSpy progressed(&exporter, &OfflineExport::progressed);
    QSignalSpy finished(&exporter, &OfflineExport::finished);
    // Cancelled as the first progress is told, before any other news comes.
    connect(&exporter, &OfflineExport::progressed, &exporter, &OfflineExport::cancel);
    exporter.start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(resultOf(finished), OfflineExport::Result::Cancelled);
    QVERIFY(progressed.size() >= 1);
    QCOMPARE(progressed.first(), (QList<QVariant>{1, 300}));
    // After a cancellation the path is still known although the folder is gone, so a caller must
    // not take it as a sign that something is there.
    QVERIFY(!exporter.folder().isEmpty());
    QVERIFY(QDir(dir.filePath("exports")).isEmpty());
    // Cancelling ends in one finished signal, not one for the cancellation and another for the end
    // of the work.
    QCOMPARE(finished.size(), 1);
}

void TstExport::deletedBeforeItEndsLeavesNoFolder()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("1.mhtml");
    QVERIFY(writeFile(source, pageArchive()));
    QVERIFY(QDir(dir.path()).mkdir("exports"));
    // Held by pointer so that it can be destroyed in the middle of the work.
    auto exporter = std::make_unique<OfflineExport>(dir.filePath("exports"), "Copie", "Pages", manyPages(source, 300));
    QSignalSpy progressed(exporter.get(), &OfflineExport::progressed);
    exporter->start();
    QVERIFY(progressed.wait(20000));
    // The destructor has to wait for the work to stop and for the folder to be removed: the next
    // line looks at once, with no event loop run in between.
    exporter.reset();
    QVERIFY(QDir(dir.filePath("exports")).isEmpty());
}

// A parent that cannot hold a folder, even for root: a path under a file.
void TstExport::unusableParentFails()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("fichier");
    QVERIFY(writeFile(file, "x"));
    // No pages are needed: creating the folder fails before there is any to copy.
    OfflineExport exporter(file + "/sous", "Copie", "Pages", {});
    QSignalSpy finished(&exporter, &OfflineExport::finished);
    exporter.start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(resultOf(finished), OfflineExport::Result::Failed);
    const QString message = finished.at(0).at(1).toString();
    // The message names the folder that was wanted, in the system's own separators, not just the
    // parent.
    QVERIFY2(message.startsWith("Impossible de créer le dossier ")
                 && message.contains(QDir::toNativeSeparators(file + "/sous/Copie")),
             qPrintable(message));
    // Unlike after a cancellation, no folder was ever made, so there is no path to give.
    QVERIFY(exporter.folder().isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"fichier"});
}

// An application without a display, but with the event loop that the spies' wait() needs. The moc
// file is included below because the Q_OBJECT class is declared in this source, not in a header.
QTEST_GUILESS_MAIN(TstExport)
#include "tst_export.moc"
