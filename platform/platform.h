#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The few operating-system services that Qt does not offer in a portable form. Everything else the
// program needs from the platform comes from Qt directly.
namespace Platform {

// Milliseconds since system start (Windows: GetTickCount64; elsewhere the monotonic clock, whose
// reference is the boot time on Linux).
qint64 tickCountMs();

// A short key that tells the users of this machine apart (Unix: the numeric user id; Windows: the
// session's user name), for names that must be private to one user.
QString userKey();

// Calls handler on the thread of the event loop when the system asks the program to end (Unix:
// SIGTERM or SIGINT; Windows delivers the end of a session to the windows themselves, so nothing is
// installed there). Call once, after the application object exists.
void onTerminationRequest(std::function<void()> handler);

} // namespace Platform
