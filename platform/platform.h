#pragma once

#include <QString>
#include <QtGlobal>

// The few operating-system services that Qt does not offer in a portable form. Everything else the
// program needs from the platform comes from Qt directly.
namespace Platform {

// Milliseconds since system start (Windows: GetTickCount64; elsewhere the monotonic clock, whose
// reference is the boot time on Linux).
qint64 tickCountMs();

// A short key that tells the users of this machine apart (Unix: the numeric user id; Windows: the
// session's user name), for names that must be private to one user.
QString userKey();

} // namespace Platform
