#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QFile;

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
// SIGTERM or SIGINT; Windows: the end of the session). busy() tells whether work that must not be
// cut short is in progress. On Windows the end of the session comes as a question and then a
// verdict, both answered from inside whatever the thread is waiting in: while busy, the question
// (WM_QUERYENDSESSION) is answered "not yet" with the reason Windows shows beside the program, the
// handler is called and the program ends by itself once its work is done; otherwise the end goes
// through, and the verdict (WM_ENDSESSION) calls the handler and is answered once the program has
// quit. A verdict that calls the end off (the user cancelled the shutdown) removes the reason and
// calls cancelled(), which forgets the end the handler asked for. Call once, after the application
// object exists.
void onTerminationRequest(std::function<void()> handler, std::function<bool()> busy,
                          std::function<void()> cancelled = {});

// Cuts a connected socket that another thread may be waiting on: both directions are shut down,
// so a blocked read or write returns at once. The socket stays open (its owner closes it).
void shutdownSocket(qintptr socket);

// Makes sure that `path` is a folder that only this user can use, creating it (mode 0700) if it
// is missing: a real folder, not a link, owned by this user, without rights for group or others,
// so that no other user of the machine can plant or swap files in it. Answers an empty text when
// it is fit, else the reason (Chinese). On Windows nothing is checked: the per-user TEMP folder is
// private there.
QString ensurePrivateFolder(const QString &path);

// Why the file at `path` could not be replaced by another one moved over it (what the upgrade helper
// does once the program has ended), or an empty text when it can (Chinese). The folder is asked by
// making and removing a file in it, which gives the system's own answer (access lists, Program
// Files, a read-only medium). Windows also refuses to move a file over one that is read-only or whose
// access list denies this user to delete it.
QString whyFileCannotBeReplaced(const QString &path);

// The name under which the C library's fopen, and the C libraries that open files by name, find an
// existing file or folder. Unix: its bytes. Windows: the C runtime reads names in the ANSI code
// page, which cannot spell every name (Chinese on a Western system, an emoji anywhere); such a path
// is given by its short (8.3) name. Empty when neither can name it.
QByteArray narrowPathOfExisting(const QString &path);

// An exclusive advisory lock on an open file (Unix: flock; Windows: LockFileEx on its first byte),
// held until unlockFile or until the file is closed. It binds only those who take it; two opens of
// one file exclude each other, also within one process.
enum class FileLock {
    Held,
    Busy,       // somebody else held it for all of timeoutMs
    Unsupported // the file system (or the handle) takes no such lock
};
FileLock lockFile(QFile &file, int timeoutMs);
void unlockFile(QFile &file);

// Writes what Qt buffered for an open file and waits until it is on the disk (fsync;
// FlushFileBuffers). False when either fails.
bool syncFile(QFile &file);

// Tells an open file apart from every other file on the machine, whatever its name now (Unix: device
// and inode; Windows: volume serial number and file index); empty when the system does not say.
QByteArray fileIdentity(QFile &file);

// Windows: the functions that this program imports from the DLL at `loadedLibraryPath` through its
// delay-load table and that the DLL, loaded now under its file name, does not export. A missing one
// would end the program at its first call, so the caller refuses such a DLL beforehand. A path that
// is not loaded answers itself. Elsewhere, and for a DLL the program does not delay-load, empty.
QStringList missingDelayLoadImports(const QString &loadedLibraryPath);

} // namespace Platform
