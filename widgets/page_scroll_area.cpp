#include "widgets/page_scroll_area.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

TPageScrollArea::TPageScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
}

void TPageScrollArea::setPage(QWidget *page)
{
    setWidget(page);
    page->installEventFilter(this);
    fitPage();
}

void TPageScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    fitPage();
}

bool TPageScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // The page's least size may have changed (shown rows, a wrapped line): fitted once it is laid out.
    if (watched == widget() && event->type() == QEvent::LayoutRequest && !m_fitQueued) {
        m_fitQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_fitQueued = false;
                fitPage();
            },
            Qt::QueuedConnection);
    }
    return QScrollArea::eventFilter(watched, event);
}

int TPageScrollArea::leastHeight(int width) const
{
    const QWidget *page = widget();
    const int least = page->minimumSizeHint().expandedTo(page->minimumSize()).height();
    const QLayout *layout = page->layout();
    return layout && layout->hasHeightForWidth() ? qMax(least, layout->totalMinimumHeightForWidth(width)) : least;
}

void TPageScrollArea::fitPage()
{
    QWidget *page = widget();
    if (!page)
        return;
    const int leastWidth = page->minimumSizeHint().expandedTo(page->minimumSize()).width();
    QSize room = maximumViewportSize(); // without scroll bars
    int width = qMax(room.width(), leastWidth);
    if (leastHeight(width) > room.height()) // the vertical scroll bar takes its width from the page
        width = qMax(room.width() - verticalScrollBar()->sizeHint().width(), leastWidth);
    if (width > room.width()) // the horizontal one its height
        room.rheight() -= horizontalScrollBar()->sizeHint().height();
    page->resize(width, qMax(room.height(), leastHeight(width)));
}
