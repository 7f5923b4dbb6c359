#pragma once

#include <QPainter>
#include <QTextLayout>

// One line of text, shaped once, in the formats given for its ranges: the
// lines of the search list and the tree's titles, drawn anew whenever the
// list or the tree is.
struct ShapedLine
{
    ShapedLine(const QString &text, const QFont &font, const QList<QTextLayout::FormatRange> &formats = {})
        : layout(text, font)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.setFormats(formats);
        // Else the layout lets its shaping go at the end of the layout, and
        // shapes the line again for each x asked of it and once more to draw.
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        layout.endLayout();
    }
    qreal width() const { return line.isValid() ? line.naturalTextWidth() : 0; }
    // The x of the boundary before `position`.
    qreal x(int position) const { return line.isValid() ? line.cursorToX(position) : 0; }
    // The last boundary at or before `x`.
    int before(qreal x) const
    {
        if (!line.isValid())
            return 0;
        int position = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
        while (position > 0 && line.cursorToX(position) > x)
            --position;
        return position;
    }
    // Drawn from its own `from` to `to` (in its own x) at `at`.
    void draw(QPainter *painter, QPointF at, qreal from, qreal to) const
    {
        if (!line.isValid() || to <= from)
            return;
        painter->save();
        painter->setClipRect(QRectF(at.x(), at.y(), to - from, line.height()), Qt::IntersectClip);
        layout.draw(painter, QPointF(at.x() - from, at.y()));
        painter->restore();
    }

    QTextLayout layout;
    QTextLine line;
};
