/*
 * Runs a QTimer by the state of the event loop: aboutToBlock switches it on and user input
 * switches it off, both through setEnabled and only while m_autoEnabled is set.
 */
#include "shell/idle_timer.h"

#include "base/app_error.h"
#include "base/user_input_watcher.h"

#include <QAbstractEventDispatcher>

TIdleTimer::TIdleTimer(QObject *parent) : QObject(parent), m_inputWatcher(new TUserInputWatcher(this))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TIdleTimer::timeout);
    connect(m_inputWatcher, &TUserInputWatcher::userInput, this, &TIdleTimer::userInput);

    // The dispatcher is about to block exactly when no event is waiting: the application is idle.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    if (!dispatcher)
        throw EAppError(QStringLiteral("TIdleTimer needs a thread with an event loop"));
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TIdleTimer::applicationIdle);
}

TIdleTimer::~TIdleTimer() = default;

void TIdleTimer::setInterval(int msec)
{
    m_timer.setInterval(msec);
    // A changed interval counts from now, as a fresh start would.
    if (m_enabled && msec > 0)
        m_timer.start();
    else if (msec <= 0)
        m_timer.stop();
}

void TIdleTimer::setEnabled(bool enabled)
{
    // aboutToBlock comes after every burst of events; restarting here each time would keep pushing
    // the next tick away.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // A QTimer at 0 would fire on every pass of the event loop, so it stays stopped while
    // m_enabled is true; a later setInterval(500) starts it.
    if (enabled && m_timer.interval() > 0)
        m_timer.start();
    else
        m_timer.stop();
}

// A timer already on keeps ticking after false, since input no longer stops it.
void TIdleTimer::setAutoEnabled(bool autoEnabled) { m_autoEnabled = autoEnabled; }

void TIdleTimer::applicationIdle()
{
    if (m_autoEnabled)
        setEnabled(true);
}

void TIdleTimer::userInput()
{
    if (m_autoEnabled)
        setEnabled(false);
}
