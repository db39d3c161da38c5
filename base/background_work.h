#pragma once

#include <QObject>

#include <atomic>
#include <functional>

// Work that the calling thread waits for while another thread does it (a request to the ERP, say).
// Below the widgets nothing knows whether windows must keep painting meanwhile: the widget layer
// installs a waiter that serves events; without one the caller simply blocks.
class TPendingWork final : public QObject
{
    Q_OBJECT

public:
    bool isFinished() const { return m_finished.load(); }
    // Blocks the calling thread until the work has finished.
    void waitBlocking() const;

signals:
    // Emitted once, from the working thread, after isFinished() has turned true.
    void finished();

private:
    friend void runInBackground(const std::function<void()> &work);
    void markFinished();

    std::atomic<bool> m_finished{false};
};

// How the calling thread waits for a TPendingWork; it returns only once the work has finished.
using TWaiter = std::function<void(TPendingWork &)>;
void setWaiter(TWaiter waiter);

// Runs work on a thread of its own and returns when it has ended, waiting through the installed
// waiter. An exception thrown by work is thrown again here, on the calling thread.
void runInBackground(const std::function<void()> &work);
