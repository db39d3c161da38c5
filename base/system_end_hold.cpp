#include "base/system_end_hold.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The user-interface thread only: the system's request arrives through the event loop.
int g_holds = 0;
std::function<void()> g_pendingEnd;

void carryOutPendingEnd()
{
    // A hold that began after the last one went (the next step of a run) keeps the end waiting;
    // its own end queues this again.
    if (g_holds > 0 || !g_pendingEnd)
        return;
    std::exchange(g_pendingEnd, {})();
}

} // namespace

TSystemEndHold::TSystemEndHold() { ++g_holds; }

TSystemEndHold::~TSystemEndHold()
{
    if (--g_holds > 0 || !g_pendingEnd)
        return;
    // Queued: the code that held the end finishes its own work first (its message, its clean-up).
    QMetaObject::invokeMethod(QCoreApplication::instance(), carryOutPendingEnd, Qt::QueuedConnection);
}

void TSystemEndHold::requestEnd(std::function<void()> end)
{
    if (g_holds > 0) {
        g_pendingEnd = std::move(end);
        return;
    }
    // An end still queued from an earlier request is this one.
    g_pendingEnd = {};
    end();
}

void TSystemEndHold::cancelEnd() { g_pendingEnd = {}; }

bool TSystemEndHold::isHolding() { return g_holds > 0; }

bool TSystemEndHold::isEndPending() { return static_cast<bool>(g_pendingEnd); }
