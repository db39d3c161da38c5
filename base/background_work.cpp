#include "base/background_work.h"

#include "base/app_error.h"

namespace {

TWaiter &installedWaiter()
{
    static TWaiter waiter;
    return waiter;
}

} // namespace

void TPendingWork::waitBlocking() const { m_finished.wait(false); }

void TPendingWork::markFinished()
{
    m_finished = true;
    m_finished.notify_all();
    emit finished();
}

void setWaiter(TWaiter waiter) { installedWaiter() = std::move(waiter); }

void runInBackground(const std::function<void()> &work)
{
    TPendingWork pending;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        pending.markFinished();
    });
    if (installedWaiter())
        installedWaiter()(pending);
    // A waiter returns only when the work has finished; blocking here as well makes sure nothing of
    // the work outlives this call whatever the waiter does.
    pending.waitBlocking();
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

TWorkerThread::TWorkerThread() : m_thread([this] { loop(); }) {}

TWorkerThread::~TWorkerThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TWorkerThread::run(const std::function<void()> &work)
{
    TPendingWork pending;
    {
        const std::lock_guard lock(m_mutex);
        // A second piece from inside the waiter's event loop would run in between the first one's.
        if (m_work)
            throw EAppError(QStringLiteral("后台工作尚未结束"));
        m_work = &work;
        m_pending = &pending;
        m_error = nullptr;
    }
    m_wake.notify_one();
    if (installedWaiter())
        installedWaiter()(pending);
    pending.waitBlocking();
    std::exception_ptr error;
    {
        const std::lock_guard lock(m_mutex);
        error = std::exchange(m_error, nullptr);
        m_work = nullptr;
        m_pending = nullptr;
    }
    if (error)
        std::rethrow_exception(error);
}

void TWorkerThread::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || (m_pending && !m_pending->isFinished()); });
        if (m_quit)
            return;
        const std::function<void()> &work = *m_work;
        TPendingWork &pending = *m_pending;
        lock.unlock();
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_error = error;
        // Marked under the lock: run() clears the piece only after seeing it finished, and the
        // loop does not take it again.
        pending.markFinished();
    }
}
