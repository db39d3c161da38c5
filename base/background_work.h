#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Work that the calling thread waits for while another thread does it (a request to the ERP, say).
// Below the widgets nothing knows whether windows must keep painting meanwhile: the program's start
// installs the widget layer's waiter, which serves events; without one the caller simply blocks.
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
    friend class TWorkerThread;
    void markFinished();

    std::atomic<bool> m_finished{false};
};

// How the calling thread waits for a TPendingWork; it returns only once the work has finished.
using TWaiter = std::function<void(TPendingWork &)>;
void setWaiter(TWaiter waiter);

// Runs work on a thread of its own and returns when it has ended, waiting through the installed
// waiter. An exception thrown by work is thrown again here, on the calling thread.
void runInBackground(const std::function<void()> &work);

// One thread that runs piece after piece of work for its owner, who waits for each through the
// installed waiter as with runInBackground. For work that must stay on one thread between the
// pieces: a database connection belongs to the thread that opened it.
class TWorkerThread
{
public:
    TWorkerThread();
    // Waits for the thread to end; work meant to run on it at the end (closing what it opened)
    // is the owner's last run().
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;

    // Runs work on the thread and returns when it has ended; an exception of work is thrown again
    // here. One piece at a time: a run() while another waits throws EAppError.
    void run(const std::function<void()> &work);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void()> *m_work = nullptr;
    TPendingWork *m_pending = nullptr;
    std::exception_ptr m_error;
    bool m_quit = false;
    std::thread m_thread;
};
