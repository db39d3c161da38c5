#include "base/end_hold.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The user-interface thread only: the system's request arrives through the event loop.
int g_holds = 0;
std::function<void()> g_pendingEnd;

} // namespace

TEndHold::TEndHold() { ++g_holds; }

TEndHold::~TEndHold()
{
    if (--g_holds > 0 || !g_pendingEnd)
        return;
    // Queued: the code that held the end finishes its own work first (its message, its clean-up).
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::exchange(g_pendingEnd, {}), Qt::QueuedConnection);
}

void TEndHold::requestEnd(std::function<void()> end)
{
    if (g_holds > 0)
        g_pendingEnd = std::move(end);
    else
        end();
}

bool TEndHold::isHolding() { return g_holds > 0; }
