/*
 * Wraps widgets onto as many lines as the width requires. arrange() does the line breaking both
 * for measuring, when Qt asks for the height at a width, and for placing, when it sets the
 * geometry, so the two agree. The measured height is cached for one width until invalidate()
 * clears it. The layout owns its items but not the widgets in them, and empty items, such as those
 * of hidden widgets, take no room.
 */
#include "widgets/flow_layout.h"

#include <QBoxLayout>
#include <QStyle>
#include <QWidget>

namespace {

// An item's measures for one pass of arrange(); right holds from the first right-aligned item
// onwards.
struct Placed
{
    QLayoutItem *item;
    int minimum;
    int preferred;
    int height;
    bool right;
};

} // namespace

TFlowLayout::TFlowLayout(QWidget *parent) : QLayout(parent) {}

TFlowLayout::~TFlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

TFlowLayout *TFlowLayout::replace(QBoxLayout *row)
{
    QWidget *owner = row->parentWidget();
    const QMargins margins = row->contentsMargins();
    const int spacing = row->spacing();
    QList<QWidget *> widgets;
    QList<bool> right;
    bool afterSpacer = false;
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            widgets << w;
            right << afterSpacer;
        } else if (item->spacerItem()) {
            afterSpacer = true;
        }
        delete item; // the widget itself stays
    }
    // A widget can have just one layout, so row must go before its replacement is set on owner.
    delete row;
    auto *flow = new TFlowLayout(owner);
    flow->setContentsMargins(margins);
    flow->setSpacing(spacing);
    for (int i = 0; i < widgets.size(); ++i) {
        flow->addWidget(widgets[i]);
        if (right[i])
            flow->setAlignment(widgets[i], Qt::AlignRight);
    }
    return flow;
}

void TFlowLayout::addItem(QLayoutItem *item)
{
    m_items << item;
    invalidate();
}

int TFlowLayout::count() const { return int(m_items.size()); }

QLayoutItem *TFlowLayout::itemAt(int index) const { return m_items.value(index); }

QLayoutItem *TFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    invalidate();
    return m_items.takeAt(index);
}

Qt::Orientations TFlowLayout::expandingDirections() const { return {}; }

bool TFlowLayout::hasHeightForWidth() const { return true; }

int TFlowLayout::heightForWidth(int width) const
{
    if (width != m_cachedWidth) {
        // The rectangle's height can be 0 because arrange() breaks lines by width alone.
        m_cachedHeight = arrange(QRect(0, 0, width, 0), false);
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

void TFlowLayout::invalidate()
{
    m_cachedWidth = -1;
    QLayout::invalidate();
}

// The widest single item and the tallest: narrower than that, nothing can help.
QSize TFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// All items on one line at their preferred widths.
QSize TFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = qMax(height, hint.height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    return QSize(width + qMax(0, shown - 1) * gap() + m.left() + m.right(), height + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int TFlowLayout::gap() const
{
    if (spacing() >= 0)
        return spacing();
    const QWidget *owner = parentWidget();
    // A style may answer a negative value when it has no single spacing; 6 is used then.
    const int fromStyle = owner ? owner->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, owner) : -1;
    return fromStyle >= 0 ? fromStyle : 6;
}

int TFlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int space = gap();
    QList<Placed> items;
    bool right = false;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        right = right || item->alignment().testFlag(Qt::AlignRight);
        const int minimum = item->minimumSize().width();
        // The upper bound is raised to the minimum, because qBound needs its limits in order.
        const int preferred = qBound(minimum, item->sizeHint().width(), qMax(minimum, item->maximumSize().width()));
        const int height =
            qBound(item->minimumSize().height(), item->sizeHint().height(), item->maximumSize().height());
        items << Placed{item, minimum, preferred, height, right};
    }

    int y = area.y();
    qsizetype first = 0;
    while (first < items.size()) {
        // The line: as many items as fit at their minimum widths (at least one).
        qsizetype end = first + 1;
        int minimumSum = items[first].minimum;
        // With minimums 80, 100 and 60, a gap of 6 and a width of 200, the first two take 186 and
        // stay; the third would make 252 and starts a new line. The first item is taken even if
        // too wide, so the loop always advances.
        while (end < items.size() && minimumSum + space + items[end].minimum <= area.width()) {
            minimumSum += space + items[end].minimum;
            ++end;
        }
        int preferredSum = 0;
        int lineHeight = 0;
        for (qsizetype i = first; i < end; ++i) {
            preferredSum += items[i].preferred;
            lineHeight = qMax(lineHeight, items[i].height);
        }
        if (apply) {
            const int room = area.width() - int(end - first - 1) * space;
            // minimumSum includes the gaps, which are taken out here to compare widths with
            // widths.
            const int minimumWidths = minimumSum - int(end - first - 1) * space;
            const int over = qMax(0, preferredSum - room);
            const int shrinkable = preferredSum - minimumWidths;
            const int extra = qMax(0, room - preferredSum);
            int x = area.x();
            bool pushedRight = false;
            for (qsizetype i = first; i < end; ++i) {
                const Placed &p = items[i];
                int width = p.preferred;
                // Each item gives up a share of the excess in proportion to what it can lose. For
                // preferred widths 150 and 100, minimums 100 and 80 and a room of 200, over is 50
                // and shrinkable 70: the items lose 36 and 15 and become 114 and 85, together 199.
                // The 64-bit product avoids overflow.
                if (over > 0 && shrinkable > 0) // rounded up, so that the line never passes its room
                    width =
                        qMax(p.minimum,
                             p.preferred - int((qint64(p.preferred - p.minimum) * over + shrinkable - 1) / shrinkable));
                // The spare width is inserted once per line, before its first right item, so the
                // whole right group ends at the edge.
                if (p.right && !pushedRight) {
                    x += extra;
                    pushedRight = true;
                }
                p.item->setGeometry(QRect(x, y + (lineHeight - p.height) / 2, width, p.height));
                x += width + space;
            }
        }
        y += lineHeight + space;
        first = end;
    }
    // The loop adds a gap after each line, so the last one is taken back; without items only the
    // margins count.
    if (!items.isEmpty())
        y -= space;
    return y - area.y() + m.top() + m.bottom();
}
