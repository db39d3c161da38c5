#include "widgets/wait_cursor.h"

#include "base/background_work.h"
#include "base/user_input_watcher.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#include <vector>

namespace {

// The TBusyWindows alive now (all on the main thread).
int liveBusyWindows = 0;

} // namespace

TWaitCursor::TWaitCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

TBusyWindow::TBusyWindow(QWidget *window, CloseRequests closeRequests)
    : m_window(window ? window->window() : nullptr), m_closeRequests(closeRequests)
{
    ++liveBusyWindows;
    if (m_window)
        QCoreApplication::instance()->installEventFilter(this);
}

TBusyWindow::~TBusyWindow()
{
    --liveBusyWindows;
    QCoreApplication::instance()->removeEventFilter(this);
}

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
// (TBusyWindow). A wait that nobody holds a window for (a connect on first use, deep below the
// pages) holds every window shown when it begins and shows the busy cursor: a click meanwhile would
// start another operation in the middle of this one. An application that is quitting runs no event
// loop any more: the rest of the wait then blocks, which the work's own time-out bounds.
void installEventLoopWaiter()
{
    setWaiter([](TPendingWork &work) {
        // Only the main thread serves the windows; another thread simply blocks.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        std::vector<std::unique_ptr<TBusyWindow>> held;
        std::optional<TWaitCursor> cursor;
        if (liveBusyWindows == 0 && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible())
                    held.push_back(std::make_unique<TBusyWindow>(window));
            cursor.emplace();
        }
        QEventLoop loop;
        QObject::connect(&work, &TPendingWork::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (!work.isFinished())
            loop.exec();
    });
}
