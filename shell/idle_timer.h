#pragma once

#include <QObject>
#include <QTimer>

class TUserInputWatcher;

// A timer for work that may only run while the user is not busy. Self-arming (setAutoEnabled):
// it switches itself on whenever the application's event queue runs empty and off on any user
// input, so it ticks every interval only while the application idles. Off at start.
// "Switched off for good": setAutoEnabled(false) and setEnabled(false).
class TIdleTimer : public QObject
{
    Q_OBJECT

public:
    // Needs the application object; lives in the thread that runs the user interface.
    explicit TIdleTimer(QObject *parent = nullptr);
    ~TIdleTimer() override;

    void setInterval(int msec);
    int interval() const { return m_timer.interval(); }

    // On: ticks every interval. Switching on a timer that is on does not restart its interval.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    void setAutoEnabled(bool autoEnabled);
    bool isAutoEnabled() const { return m_autoEnabled; }

    // On and counting (an interval of 0 or less never ticks).
    bool isActive() const { return m_timer.isActive(); }

signals:
    void timeout();

private:
    void applicationIdle();
    void userInput();

    QTimer m_timer;
    TUserInputWatcher *m_inputWatcher;
    bool m_enabled = false;
    bool m_autoEnabled = false;
};
