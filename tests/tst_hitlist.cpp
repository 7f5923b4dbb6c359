// How a page found is drawn in the list: what the user came for (the words
// found) must show whatever the list's width, and a row draws inside itself.
#include "hitdelegate.h"
#include "searchpanel.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTest>

using Marks = QList<std::pair<int, int>>;

namespace {

const QRgb Outside = qRgb(1, 2, 3);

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
    drawn.image = QImage(width + 40, size.height() + 20, QImage::Format_RGB32);
    drawn.image.fill(Outside);
    {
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

} // namespace

class TstHitList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wordsFoundShowAtAnyWidth_data();
    void wordsFoundShowAtAnyWidth();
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
    QTest::newRow("marks past the snippet")
        << QStringLiteral("court") << Marks{std::pair{3, 40}, std::pair{90, 4}} << 600 << false;
    QTest::newRow("empty snippet, a mark") << QString() << Marks{std::pair{0, 1}} << 600 << false;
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
    QCOMPARE(drawn.markPixels > 0, marked);
    QCOMPARE(drawn.pixelsOutside, 0);
}

QTEST_MAIN(TstHitList)
#include "tst_hitlist.moc"
