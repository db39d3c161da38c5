/*
 * Installs itself as an event filter on the application object, which lets it see events before
 * their receivers do. Each event is tested for being spontaneous and of a listed type, and a match
 * emits the signal; the event then travels on either way.
 */
#include "base/user_input_watcher.h"

#include "base/app_error.h"

#include <QCoreApplication>
#include <QEvent>

TUserInputWatcher::TUserInputWatcher(QObject *parent) : QObject(parent)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        throw EAppError(QStringLiteral("TUserInputWatcher needs the application object"));
    app->installEventFilter(this);
}

TUserInputWatcher::~TUserInputWatcher()
{
    // The application object may already be gone when the watcher is destroyed; then there is no
    // filter left to remove.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TUserInputWatcher::isUserInput(const QEvent *event)
{
    if (!event->spontaneous())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: return true;
    default: return false;
    }
}

bool TUserInputWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // The signal goes out before delivery, so directly connected listeners run before the receiver
    // handles the input.
    if (isUserInput(event))
        emit userInput();
    // Only watching: the event goes on to its receiver.
    return QObject::eventFilter(watched, event);
}
