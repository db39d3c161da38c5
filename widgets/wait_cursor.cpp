#include "widgets/wait_cursor.h"

#include "base/background_work.h"
#include "base/user_input_watcher.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>
#include <QWindow>

TWaitCursor::TWaitCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

TBusyWindow::TBusyWindow(QWidget *window, CloseRequests closeRequests)
    : m_window(window ? window->window() : nullptr), m_closeRequests(closeRequests)
{
    if (m_window)
        QCoreApplication::instance()->installEventFilter(this);
}

TBusyWindow::~TBusyWindow() { QCoreApplication::instance()->removeEventFilter(this); }

bool TBusyWindow::holds(QObject *receiver) const
{
    if (!m_window)
        return false;
    if (auto *widget = qobject_cast<QWidget *>(receiver))
        return widget->window() == m_window;
    if (auto *handle = qobject_cast<QWindow *>(receiver))
        return handle == m_window->windowHandle();
    return false;
}

bool TBusyWindow::eventFilter(QObject *watched, QEvent *event)
{
    const bool closeRequest = event->spontaneous() && event->type() == QEvent::Close;
    const bool input =
        TUserInputWatcher::isUserInput(event) || (closeRequest && m_closeRequests == CloseRequests::Dropped);
    if (input && holds(watched)) {
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// While the program waits for background work (the ERP's answer) the windows keep painting, timers
// run and a box opened meanwhile can be answered; the caller holds its own window still
// (TBusyWindow). An application that is quitting runs no event loop any more: the rest of the wait
// then blocks, which the work's own time-out bounds.
void installEventLoopWaiter()
{
    setWaiter([](TPendingWork &work) {
        QEventLoop loop;
        QObject::connect(&work, &TPendingWork::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (!work.isFinished())
            loop.exec();
    });
}
