#pragma once

#include <functional>

// Holds back an end the program did not ask for (the system's request to end: a shutdown, a logoff,
// SIGTERM) while work that must not be cut short is in progress, such as a change the ERP may
// already have applied and whose usage row is still to be written. While a hold lives, requestEnd
// only remembers the end; it is carried out from the event loop at a moment when no hold lives,
// so a hold that begins before that moment (the next sheet of a run) keeps it waiting.
class TSystemEndHold
{
public:
    TSystemEndHold();
    ~TSystemEndHold();
    TSystemEndHold(const TSystemEndHold &) = delete;
    TSystemEndHold &operator=(const TSystemEndHold &) = delete;

    // Ends the program with end() now, or once no hold lives any more. One end is remembered.
    static void requestEnd(std::function<void()> end);
    // The system called its end off (the user cancelled the shutdown): a remembered end is forgotten,
    // so a run goes on with its next step and the program stays.
    static void cancelEnd();
    static bool isHolding();
    // An end is waiting for the holds to go: work made of steps (a run over many sheets) stops
    // after the step in flight instead of starting the next one.
    static bool isEndPending();
};
