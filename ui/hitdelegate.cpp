/*
 * Paints one search hit as three stacked lines of equal height, each passed through ShapedLine and
 * then cut to the row's width. The title and snippet lose their end, the address its middle.
 * paint() turns the model's marks into format ranges, which serve twice: as bold text when the
 * snippet is shaped, and as coloured grounds when it is drawn. Cuts are computed in the shaped
 * line's own coordinates, then shifted into the box.
 */
#include "hitdelegate.h"

#include "searchpanel.h"
#include "shapedline.h"

#include <QImage>
#include <QPainter>

namespace {

constexpr QChar Ellipsis(0x2026);

void drawEllipsis(QPainter *painter, qreal x, qreal baseline, const QFont &font)
{
    painter->setFont(font);
    painter->drawText(QPointF(x, baseline), QString(Ellipsis));
}

// `shaped` within `box`, vertically centred, cut at its end with an ellipsis
// where it does not fit. The ranges in `grounds` get a light ground; where the
// first of them would be cut off, the line starts shortly before it instead,
// with an ellipsis in place of its beginning.
void drawEndCut(QPainter *painter, const QRect &box, const ShapedLine &shaped, const QFont &font, const QColor &color,
                const QList<QTextLayout::FormatRange> &grounds = {})
{
    const qreal top = box.top() + (box.height() - shaped.line.height()) / 2;
    const qreal baseline = top + shaped.line.ascent();
    const qreal width = shaped.width();
    const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(Ellipsis);
    // The visible part runs from `from` to `to`, both measured along the uncut line.
    qreal from = 0;
    if (width > box.width() && !grounds.isEmpty()) {
        const QTextLayout::FormatRange &first = grounds.constFirst();
        // The line is shifted only when the first range would end beyond the space left before a
        // closing ellipsis.
        if (shaped.x(first.start + first.length) > box.width() - ellipsis) {
            const qreal room = box.width() - 2 * ellipsis;
            // A quarter of the room is kept before the match as context, but the start never
            // passes width - room, which would leave blank space at the right. With a box of 200,
            // an ellipsis of 10, a line of 500 and a match from 300 to 340, room is 180 and the
            // start is min(255, 320) = 255, moved to a character boundary.
            from = shaped.x(shaped.before(std::min(shaped.x(first.start) - room / 4, width - room)));
        }
    }
    const qreal lead = from > 0 ? ellipsis : 0;
    const bool restFits = width - from <= box.width() - lead;
    // In a very narrow box the space left can be negative; the max keeps the end from falling
    // before the start.
    const qreal to = restFits ? width : std::max(from, shaped.x(shaped.before(from + box.width() - lead - ellipsis)));
    // Adding `left` to a position along the line gives its place on screen, with the hidden
    // beginning falling outside the box.
    const qreal left = box.left() + lead - from;
    for (const QTextLayout::FormatRange &range : grounds) {
        // Grounds are clamped to the visible part, so a range that is cut off entirely paints
        // nothing. They are filled before the text, which would otherwise be covered.
        const qreal start = std::max(from, shaped.x(range.start));
        const qreal end = std::min(to, shaped.x(range.start + range.length));
        if (end > start)
            painter->fillRect(QRectF(left + start, top, end - start, shaped.line.height()), QColor(255, 230, 128));
    }
    painter->setPen(color);
    if (lead > 0)
        drawEllipsis(painter, box.left(), baseline, font);
    shaped.draw(painter, QPointF(box.left() + lead, top), from, to);
    if (!restFits)
        drawEllipsis(painter, left + to, baseline, font);
}

// `shaped` within `box`, vertically centred, its middle replaced by an
// ellipsis where it does not fit: an address keeps its site and its page.
void drawMiddleCut(QPainter *painter, const QRect &box, const ShapedLine &shaped, const QFont &font,
                   const QColor &color)
{
    const qreal top = box.top() + (box.height() - shaped.line.height()) / 2;
    const qreal width = shaped.width();
    painter->setPen(color);
    if (width <= box.width()) {
        shaped.draw(painter, QPointF(box.left(), top), 0, width);
        return;
    }
    const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(Ellipsis);
    const qreal room = std::max<qreal>(0, box.width() - ellipsis);
    // The head takes at most half the room, and the tail gets what the head left unused. With a
    // box of 200 and an ellipsis of 10, room is 190; a head ending at 93 leaves 97 for the tail.
    const qreal head = shaped.x(shaped.before(room / 2));
    // The tail starts at the first boundary that leaves it no wider than the rest.
    int tailStart = shaped.before(width - (room - head));
    // Rounding down would make the tail wider than its share and push it past the box's right
    // edge.
    if (shaped.x(tailStart) < width - (room - head))
        ++tailStart;
    const qreal tail = shaped.x(tailStart);
    shaped.draw(painter, QPointF(box.left(), top), 0, head);
    drawEllipsis(painter, box.left() + head, top + shaped.line.ascent(), font);
    shaped.draw(painter, QPointF(box.left() + head + ellipsis, top), tail, width);
}

} // namespace

void HitDelegate::warmUp(const QFont &font)
{
    QString common;
    for (char16_t c = 0x20; c < 0x7f; ++c)
        common += QChar(c);
    common += QStringLiteral("àâçéèêëîïôùûüÀÉœ…");
    // Both weights are needed: titles and found words are bold, the rest is not.
    QFont bold = font;
    bold.setBold(true);
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (const QFont &each : {font, bold})
        ShapedLine(common, each).draw(&painter, QPointF(0, 0), 0, 8);
}

void HitDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // With the text removed, the style draws the item's background and selection without its own
    // one-line label under the three lines.
    background.text.clear();
    const QWidget *widget = option.widget;
    if (QStyle *style = widget ? widget->style() : nullptr)
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Derived from the text colour, so the address stays readable on a selected row too.
    QColor faint = text;
    faint.setAlphaF(0.65f);
    const QRect area = option.rect.adjusted(4, 2, -4, -2);
    const int lineHeight = option.fontMetrics.lineSpacing();
    QFont bold = option.font;
    bold.setBold(true);

    painter->save();
    // Intersecting keeps the view's own clip in force while stopping text from spilling into
    // neighbouring rows.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    QRect row(area.left(), area.top(), area.width(), lineHeight);
    drawEndCut(painter, row, ShapedLine(index.data().toString(), bold), bold, text);
    row.translate(0, lineHeight);
    drawMiddleCut(painter, row, ShapedLine(index.data(SearchResultsModel::AddressRole).toString(), option.font),
                  option.font, faint);
    row.translate(0, lineHeight);

    const QString snippet = index.data(SearchResultsModel::SnippetRole).toString();
    const QVariantList marks = index.data(SearchResultsModel::MarksRole).toList();
    QTextCharFormat found;
    found.setFontWeight(QFont::Bold);
    // The ground is light whatever the palette or selection, so found words need a fixed dark
    // colour.
    found.setForeground(QColor(Qt::black));
    QList<QTextLayout::FormatRange> formats;
    // Marks are a flat list of start and length pairs: 4, 3, 10, 5 means characters 4 to 6 and 10
    // to 14. An unpaired last number is ignored.
    for (qsizetype i = 0; i + 1 < marks.size(); i += 2) {
        const int start = marks.at(i).toInt();
        const int length = marks.at(i + 1).toInt();
        // Ranges outside the snippet are dropped: in 12 characters, 10 + 5 is too long.
        if (start >= 0 && length > 0 && start + length <= snippet.size())
            formats.append({start, length, found});
    }
    drawEndCut(painter, row, ShapedLine(snippet, option.font, formats), option.font, text, formats);
    painter->restore();
}

QSize HitDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Three lines plus the 2 pixels paint() leaves above and below; change both together.
    return {option.rect.width(), option.fontMetrics.lineSpacing() * 3 + 4};
}
