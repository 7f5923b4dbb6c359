// How a page found is drawn in the list: what the user came for (the words
// found) must show whatever the list's width, and a row draws inside itself.
#include "hitdelegate.h"
#include "searchpanel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QPaintEvent>
#include <QTest>

using Marks = QList<std::pair<int, int>>;

namespace {

// Fill colour for the image before the row is painted. A pixel outside the row that no longer has
// it was painted by the delegate.
const QRgb Outside = qRgb(1, 2, 3);

// Recognises a strong light yellow by ranges, not one exact value. White fails on both green and
// blue, so plain background never counts.
bool isMarkGround(QRgb pixel)
{
    return qRed(pixel) > 240 && qGreen(pixel) > 215 && qGreen(pixel) < 245 && qBlue(pixel) < 150;
}

struct Drawn
{
    QImage image;
    QRect row;
    int markPixels = 0;
    int pixelsOutside = 0;
};

// Paints one row with the delegate alone, no window shown. The height comes from the delegate's
// own size hint and the width from the caller, then each pixel is sorted by whether it lies in the
// row.
Drawn draw(const SearchHit &hit, int width)
{
    SearchResultsModel model;
    model.setHits({PageHit{nullptr, hit}});
    QListView view;
    view.setModel(&model);
    HitDelegate delegate;
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    const QSize size = delegate.sizeHint(option, model.index(0));
    Drawn drawn;
    drawn.row = QRect(20, 10, width, size.height());
    option.rect = drawn.row;
    // Leaves a margin of 20 pixels at each side and 10 above and below, where stray painting can
    // be seen: for width 600 the image is 640 wide and the row covers x 20 to 619.
    drawn.image = QImage(width + 40, size.height() + 20, QImage::Format_RGB32);
    drawn.image.fill(Outside);
    {
        // The inner block ends the painter before the pixels are read and the image is returned.
        QPainter painter(&drawn.image);
        delegate.paint(&painter, option, model.index(0));
    }
    for (int y = 0; y < drawn.image.height(); ++y) {
        for (int x = 0; x < drawn.image.width(); ++x) {
            const QRgb pixel = drawn.image.pixel(x, y);
            if (!drawn.row.contains(x, y))
                drawn.pixelsOutside += pixel != Outside;
            else
                drawn.markPixels += isMarkGround(pixel);
        }
    }
    return drawn;
}

// What the list's viewport drew, from when it was last cleared.
struct PaintLog : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false lets the viewport go on to handle the event, so logging does not stop
        // the drawing.
        return false;
    }
    QRegion painted;
};

// Everything queued done: posted events, zero timers, the drawing.
void settle()
{
    // Without WaitForMoreEvents the call does not block; it returns false once a pass finds
    // nothing to handle, which ends the loop.
    while (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
    }
}

} // namespace

class TstHitList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wordsFoundShowAtAnyWidth_data();
    void wordsFoundShowAtAnyWidth();
    void aLateSnippetRedrawsOnlyItsRowInSight();
};

void TstHitList::wordsFoundShowAtAnyWidth_data()
{
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<Marks>("marks");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("marked");

    const QString words = QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
                                         "tempor incididunt ut labore et dolore magna aliqua ut enim ad minim ");
    const QString far = words + words + QStringLiteral("cardamome") + words;
    // A mark is a start and a length. The words take 138 characters, so this is 276, and far is
    // 423 long, where the second mark of the two-mark row starts.
    const int at = int(far.indexOf(QStringLiteral("cardamome")));
    const Marks none;
    QTest::newRow("at the start, wide") << QStringLiteral("cardamome et cannelle") << Marks{std::pair{0, 9}} << 600
                                        << true;
    QTest::newRow("far along, wide") << far << Marks{std::pair{at, 9}} << 600 << true;
    QTest::newRow("far along, narrow") << far << Marks{std::pair{at, 9}} << 160 << true;
    QTest::newRow("at the very end, narrow")
        << words + QStringLiteral("cardamome") << Marks{std::pair{int(words.size()), 9}} << 120 << true;
    QTest::newRow("two, far apart, narrow")
        << far + QStringLiteral("cardamome") << Marks{std::pair{at, 9}, std::pair{int(far.size()), 9}} << 160 << true;
    QTest::newRow("nothing marked") << far << none << 600 << false;
    // The text has 5 characters: one mark starts inside it but runs past its end, the other starts
    // beyond it. Neither may show, not even the part that would fit.
    QTest::newRow("marks past the snippet")
        << QStringLiteral("court") << Marks{std::pair{3, 40}, std::pair{90, 4}} << 600 << false;
    QTest::newRow("empty snippet, a mark") << QString() << Marks{std::pair{0, 1}} << 600 << false;
    // No room for a mark here, but the row must still paint nothing outside itself.
    QTest::newRow("a row narrower than an ellipsis") << far << Marks{std::pair{at, 9}} << 6 << false;
}

void TstHitList::wordsFoundShowAtAnyWidth()
{
    QFETCH(QString, snippet);
    QFETCH(Marks, marks);
    QFETCH(int, width);
    QFETCH(bool, marked);
    SearchHit hit;
    hit.key = 1;
    hit.title = QStringLiteral("Épices d'hiver : une page au titre bien trop long pour une ligne étroite");
    hit.address = QStringLiteral("http://127.0.0.1/recettes/un/chemin/assez/long/pour/être/coupé/au/milieu.html");
    hit.snippet = snippet;
    hit.marks = marks;
    const Drawn drawn = draw(hit, width);
    // Checked both ways: where no mark is expected, nothing else in the row may use the mark's
    // colour.
    QCOMPARE(drawn.markPixels > 0, marked);
    QCOMPARE(drawn.pixelsOutside, 0);
}

// The snippets of a long answer come in a few at a time after the list is
// drawn: each redraws its own row if that row is in sight, and nothing at all
// otherwise (the list is drawn anew on every keystroke already).
void TstHitList::aLateSnippetRedrawsOnlyItsRowInSight()
{
    QList<PageHit> hits;
    for (int i = 0; i < 30; ++i)
        hits.append(PageHit{nullptr, SearchHit{i,
                                               QStringLiteral("Page %1").arg(i),
                                               QStringLiteral("http://127.0.0.1/%1").arg(i),
                                               i < 8 ? QStringLiteral("les mots de la page") : QString(),
                                               {}}});
    SearchResultsModel model;
    model.setHits(hits);
    HitListView view;
    view.setItemDelegate(new HitDelegate(&view));
    view.setUniformItemSizes(true);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setModel(&model);
    view.resize(400, 200);
    PaintLog log;
    view.viewport()->installEventFilter(&log);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle();
    // Proves that the filter sees the painting, so an empty region later means that nothing was
    // drawn.
    QVERIFY(!log.painted.isEmpty());

    const auto snippetFor = [&](int row) {
        PageHit late = hits.at(row);
        late.hit.snippet = QStringLiteral("enfin les mots");
        late.hit.marks = {std::pair{6, 4}};
        return late;
    };
    const QRect viewport = view.viewport()->rect();
    QVERIFY(!viewport.intersects(view.visualRect(model.index(20, 0))));
    log.painted = {};
    model.addSnippets({snippetFor(20), snippetFor(21)});
    settle();
    QCOMPARE(log.painted, QRegion());
    // The model did take the snippet, so the missing repaint is not because it was ignored.
    QCOMPARE(model.index(20, 0).data(SearchResultsModel::SnippetRole).toString(), QStringLiteral("enfin les mots"));

    // A list taller than the first rows' snippets: a row in sight gets its own.
    view.resize(400, view.visualRect(model.index(9, 0)).bottom() + 2 * view.frameWidth() + 10);
    settle();
    const QRect row9 = view.visualRect(model.index(9, 0));
    const QRect inSight = row9 & view.viewport()->rect();
    QCOMPARE(inSight.height(), row9.height());
    log.painted = {};
    model.addSnippets({snippetFor(9)});
    settle();
    // Exact equality fails on a repaint that is too large as well as on one that is missing.
    QCOMPARE(log.painted, QRegion(inSight));
}

QTEST_MAIN(TstHitList)
#include "tst_hitlist.moc"
