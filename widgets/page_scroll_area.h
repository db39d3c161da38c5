#pragma once

#include <QScrollArea>

// Holds a whole page: the page gets the viewport's size, and never less than its least size at that
// width, so that a page too large for a small or highly scaled screen scrolls instead of widening the
// window past the screen. (QScrollArea's own resizing gives a page whose rows wrap its preferred
// height rather than its least, and so scrolls where nothing needs to.)
class TPageScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit TPageScrollArea(QWidget *parent = nullptr);

    // Takes page (as QScrollArea::setWidget does), sized as above.
    void setPage(QWidget *page);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitPage();
    int leastHeight(int width) const;

    bool m_fitQueued = false;
};
