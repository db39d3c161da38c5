#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <Qt>

class QWidget;

// Makes the program wait for background work (runInBackground, TWorkerThread) in an event loop of
// its own, so the windows keep painting meanwhile; when no TBusyWindow holds a window, the wait holds
// every window shown and shows the busy cursor. The program's start calls it.
void installEventLoopWaiter();

// Shows a busy cursor for the whole application while it lives (also when an error unwinds).
class TWaitCursor
{
public:
    explicit TWaitCursor(Qt::CursorShape shape = Qt::WaitCursor);
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// Takes no input in a window while it lives, because the program waits for a server (the waiting
// itself serves the event loop; see runInBackground): keyboard and
// mouse input for it and requests to close it are dropped; it keeps painting. A box opened meanwhile
// (an error of a timer) is a window of its own and can still be answered. (Disabling the window
// would disable the boxes parented to it as well.)
class TBusyWindow final : public QObject
{
public:
    // Whether a request to close the window (its close button, the system's end) is dropped too, or
    // goes through to the window, which then answers it itself (a long run that asks the user).
    enum class CloseRequests { Dropped, Passed };

    explicit TBusyWindow(QWidget *window, CloseRequests closeRequests = CloseRequests::Dropped);
    ~TBusyWindow() override;
    TBusyWindow(const TBusyWindow &) = delete;
    TBusyWindow &operator=(const TBusyWindow &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool holds(QObject *receiver) const;

    QPointer<QWidget> m_window;
    CloseRequests m_closeRequests;
};
