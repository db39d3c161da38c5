#pragma once

#include <functional>

// Holds back an end the program did not ask for (the system's request to end: a shutdown, a logoff,
// SIGTERM) while work that must not be cut short is in progress, such as a change the ERP may
// already have applied and whose usage row is still to be written. While a hold lives, requestEnd
// only remembers the end; when the last hold goes, the end is carried out from the event loop.
class TEndHold
{
public:
    TEndHold();
    ~TEndHold();
    TEndHold(const TEndHold &) = delete;
    TEndHold &operator=(const TEndHold &) = delete;

    // Ends the program with end() now, or once the last hold has gone. One end is remembered.
    static void requestEnd(std::function<void()> end);
    static bool isHolding();
};
