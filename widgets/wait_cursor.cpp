#include "widgets/wait_cursor.h"

#include "base/user_input_watcher.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QWindow>
#include <QWidget>

TWaitCursor::TWaitCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

TBusyWindow::TBusyWindow(QWidget *window) : m_window(window ? window->window() : nullptr)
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
    const bool input =
        TUserInputWatcher::isUserInput(event) || (event->spontaneous() && event->type() == QEvent::Close);
    if (input && holds(watched)) {
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
