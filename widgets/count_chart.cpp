#include "widgets/count_chart.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

const QColor barColor(0x20, 0x9f, 0xdf);
const QColor hoveredBarColor(0x17, 0x7a, 0xab);
const QColor axisColor(0x9a, 0x9a, 0x9a);
const QColor gridColor(0xe4, 0xe4, 0xe4);
const QColor textColor(0x30, 0x30, 0x30);

constexpr int maxTicks = 11; // plenty to read a count from
constexpr qreal tickLength = 4;
constexpr int pointsShownUpTo = 62; // more points than that would hide the line

// The whole-number step (1, 2 or 5 times a power of ten) of a count axis from 0 past largest that
// has at most ticks ticks.
qint64 countStep(qint64 largest, int ticks)
{
    ticks = std::max(ticks, 2);
    for (qint64 power = 1;; power *= 10)
        for (const qint64 f : {1, 2, 5})
            if (largest / (f * power) + 2 <= ticks)
                return f * power;
}

// The first tick above largest, which leaves a column's value label room below the top.
qint64 axisTop(qint64 largest, qint64 step) { return (largest / step + 1) * step; }

} // namespace

struct TCountChart::Layout
{
    QRectF plot;
    qreal slot = 0; // the width of one category
    qint64 step = 1;
    qint64 top = 1;
    QList<TCountChart::Label> labels;

    qreal yOf(qint64 value) const
    {
        return plot.bottom() - static_cast<qreal>(value) / static_cast<qreal>(top) * plot.height();
    }
    qreal xOf(int index) const { return plot.left() + (index + 0.5) * slot; }
    QRectF barRect(int index, int value) const
    {
        const qreal width = std::max<qreal>(slot * 0.6, 1);
        // A count far below the largest still shows, and can be pointed at.
        const qreal top = value > 0 ? std::min(yOf(value), plot.bottom() - 2) : plot.bottom();
        return QRectF(QPointF(xOf(index) - width / 2, top), QPointF(xOf(index) + width / 2, plot.bottom()));
    }
};

TCountChart::TCountChart(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true); // the tooltip follows the pointer from column to column
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TCountChart::setTitle(const QString &title)
{
    m_title = title;
    update();
}

void TCountChart::setData(Kind kind, const QStringList &categories, const QList<int> &values,
                          const QStringList &barToolTips)
{
    m_kind = kind;
    m_categories = categories;
    m_values = values;
    m_values.resize(categories.size());
    m_barToolTips = barToolTips;
    if (m_hovered >= 0)
        QToolTip::hideText(); // it spoke of a column that is gone
    m_hovered = -1;
    update();
}

TCountChart::Layout TCountChart::layout() const
{
    Layout l;
    const QFontMetricsF metrics(font());
    const qreal line = metrics.height();
    const qreal pad = std::ceil(line / 2);
    const QRectF area = QRectF(rect()).adjusted(pad, pad, -pad, -pad);
    const int n = static_cast<int>(m_categories.size());
    qint64 largest = 0;
    for (const int v : m_values)
        largest = std::max<qint64>(largest, v);

    qreal top = area.top();
    if (!m_title.isEmpty()) {
        const QRectF title = metrics.boundingRect(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_title);
        l.labels.append({Label::Role::Title, m_title, title});
        top = title.bottom() + pad;
    }

    // The count labels' column is as wide as the widest top the axis can get at any height.
    qreal countWidth = 0;
    for (int ticks = 2; ticks <= maxTicks; ++ticks)
        countWidth = std::max(countWidth,
                              metrics.horizontalAdvance(QString::number(axisTop(largest, countStep(largest, ticks)))));
    qreal widest = 0;
    for (const QString &c : m_categories)
        widest = std::max(widest, metrics.horizontalAdvance(c));
    qreal left = area.left() + countWidth + tickLength + 2;
    qreal right = area.right();
    if (m_kind == Kind::Line && n > 0) {
        // A day's label is centred on its point: room for half the widest at either end.
        left = std::max(left, area.left() + widest / 2);
        right -= widest / 2;
    }
    l.slot = std::max<qreal>(right - left, 1) / std::max(n, 1);

    // Side by side when they fit; else columns get upright labels and a line every k-th label.
    const qreal gap = pad;
    bool upright = false;
    int every = 1;
    if (n > 0 && widest + gap > l.slot) {
        upright = m_kind == Kind::Bars;
        const qreal needed = upright ? line + 2 : widest + gap;
        every = static_cast<int>(std::ceil(needed / l.slot));
    }
    // Upright labels take at most half the height below the title; a longer one is elided (its
    // tooltip has it all).
    const qreal longest = std::max(line, (area.bottom() - top) / 2);
    const qreal band = upright ? std::min(widest, longest) : line;
    const qreal belowAxis = tickLength + line / 2; // clear of the "0" of the count axis
    const qreal plotTop = top + line / 2;          // half of the top count label is above it
    const qreal plotBottom = std::max(plotTop + 1, area.bottom() - band - belowAxis);
    l.plot = QRectF(QPointF(left, plotTop), QPointF(std::max(right, left + 1), plotBottom));

    // Each count label has a line of height and some air.
    const int ticks = std::clamp(static_cast<int>(l.plot.height() / (line + 4)) + 1, 2, maxTicks);
    l.step = countStep(largest, ticks);
    l.top = axisTop(largest, l.step);
    int tick = 0;
    for (qint64 v = 0; v <= l.top; v += l.step, ++tick) {
        const QString text = QString::number(v);
        const qreal w = metrics.horizontalAdvance(text);
        l.labels.append(
            {Label::Role::Count, text, QRectF(l.plot.left() - tickLength - 2 - w, l.yOf(v) - line / 2, w, line), tick});
    }

    const qreal bandTop = l.plot.bottom() + belowAxis;
    for (int i = 0; i < n; i += every) {
        const qreal x = l.xOf(i);
        if (upright) {
            const QString text = metrics.elidedText(m_categories[i], Qt::ElideRight, band);
            l.labels.append({Label::Role::Category, text,
                             QRectF(x - line / 2, bandTop, line, metrics.horizontalAdvance(text)), i, true});
        } else {
            const qreal w = metrics.horizontalAdvance(m_categories[i]);
            l.labels.append({Label::Role::Category, m_categories[i], QRectF(x - w / 2, bandTop, w, line), i});
        }
    }

    // Each column's count above it, when every count fits over its column.
    if (m_kind == Kind::Bars && n > 0) {
        qreal widestValue = 0;
        for (const int v : m_values)
            widestValue = std::max(widestValue, metrics.horizontalAdvance(QString::number(v)));
        if (widestValue + 4 <= l.slot)
            for (int i = 0; i < n; ++i) {
                const QString text = QString::number(m_values[i]);
                const qreal w = metrics.horizontalAdvance(text);
                l.labels.append({Label::Role::Value, text,
                                 QRectF(l.xOf(i) - w / 2, l.yOf(std::max(m_values[i], 0)) - line - 1, w, line), i});
            }
    }
    return l;
}

QRectF TCountChart::plotArea() const { return layout().plot; }

qint64 TCountChart::axisMaximum() const { return layout().top; }

QList<qint64> TCountChart::ticks() const
{
    const Layout l = layout();
    QList<qint64> ticks;
    for (qint64 v = 0; v <= l.top; v += l.step)
        ticks.append(v);
    return ticks;
}

QList<TCountChart::Label> TCountChart::labels() const { return layout().labels; }

QRectF TCountChart::barRect(int index) const
{
    if (m_kind != Kind::Bars || index < 0 || index >= m_values.size())
        return {};
    return layout().barRect(index, m_values[index]);
}

int TCountChart::barAt(const QPointF &pos) const
{
    if (m_kind != Kind::Bars || m_categories.isEmpty())
        return -1;
    const Layout l = layout();
    const qreal column = std::floor((pos.x() - l.plot.left()) / l.slot);
    if (column < 0 || column >= m_categories.size())
        return -1;
    const int index = static_cast<int>(column);
    return l.barRect(index, m_values[index]).contains(pos) ? index : -1;
}

QSize TCountChart::sizeHint() const { return QSize(480, 300); }

QSize TCountChart::minimumSizeHint() const
{
    // Room for the title, three count ticks and a line of category labels.
    const int line = fontMetrics().height();
    return QSize(12 * line, 9 * line);
}

void TCountChart::paintEvent(QPaintEvent *)
{
    const Layout l = layout();
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRectF &plot = l.plot;

    p.setPen(QPen(gridColor, 1));
    for (qint64 v = l.step; v <= l.top; v += l.step)
        p.drawLine(QPointF(plot.left(), l.yOf(v)), QPointF(plot.right(), l.yOf(v)));
    p.setPen(QPen(axisColor, 1));
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    for (qint64 v = 0; v <= l.top; v += l.step)
        p.drawLine(QPointF(plot.left() - tickLength, l.yOf(v)), QPointF(plot.left(), l.yOf(v)));
    for (const Label &label : l.labels)
        if (label.role == Label::Role::Category)
            p.drawLine(QPointF(l.xOf(label.index), plot.bottom()),
                       QPointF(l.xOf(label.index), plot.bottom() + tickLength));

    const int n = static_cast<int>(m_values.size());
    p.setRenderHint(QPainter::Antialiasing);
    if (m_kind == Kind::Bars) {
        for (int i = 0; i < n; ++i)
            p.fillRect(l.barRect(i, m_values[i]), i == m_hovered ? hoveredBarColor : barColor);
    } else if (n > 0) {
        QPolygonF points;
        for (int i = 0; i < n; ++i)
            points.append(QPointF(l.xOf(i), l.yOf(std::max(m_values[i], 0))));
        p.setPen(QPen(barColor, 2));
        p.drawPolyline(points);
        if (n <= pointsShownUpTo) {
            p.setBrush(barColor);
            for (const QPointF &point : std::as_const(points))
                p.drawEllipse(point, 3, 3);
        }
    }

    p.setPen(textColor);
    for (const Label &label : l.labels) {
        switch (label.role) {
        case Label::Role::Title:
            p.drawText(label.rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, label.text);
            break;
        case Label::Role::Count: p.drawText(label.rect, Qt::AlignRight | Qt::AlignVCenter, label.text); break;
        case Label::Role::Category:
        case Label::Role::Value:
            if (label.upright) {
                p.save();
                p.translate(label.rect.center());
                p.rotate(-90);
                const QRectF turned(-label.rect.height() / 2, -label.rect.width() / 2, label.rect.height(),
                                    label.rect.width());
                p.drawText(turned, Qt::AlignRight | Qt::AlignVCenter, label.text);
                p.restore();
            } else {
                p.drawText(label.rect, Qt::AlignCenter, label.text);
            }
            break;
        }
    }
}

void TCountChart::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(barAt(event->position()), event->globalPosition().toPoint());
    QWidget::mouseMoveEvent(event);
}

void TCountChart::leaveEvent(QEvent *event)
{
    setHovered(-1, {});
    QWidget::leaveEvent(event);
}

void TCountChart::setHovered(int index, const QPoint &globalPos)
{
    if (index == m_hovered)
        return;
    const bool wasShown = m_hovered >= 0;
    m_hovered = index;
    const QString tip = barToolTip(index);
    if (index >= 0 && !tip.isEmpty())
        QToolTip::showText(globalPos, tip, this, barRect(index).toAlignedRect());
    else if (wasShown)
        QToolTip::hideText();
    update();
}
