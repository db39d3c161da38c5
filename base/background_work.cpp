#include "base/background_work.h"

#include <exception>
#include <thread>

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
