#include "platform/platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>

#if defined(Q_OS_WIN)
#include <QAbstractNativeEventFilter>
#include <QEventLoop>
#include <QSet>
#endif

#if defined(Q_OS_WIN)
// winsock2.h before windows.h (which qt_windows.h includes), or the old winsock.h comes in.
#include <winsock2.h>
// After winsock2.h.
#include <QtCore/qt_windows.h>

#include <io.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(Q_OS_WIN) && defined(__MINGW32__)
extern "C" int __cxa_thread_atexit(void (*destructor)(void *), void *object, void *dso);

namespace {
// MinGW's thread-local variables live in blocks that libgcc frees through a thread key of its own,
// and libstdc++ runs their destructors through another key; winpthreads runs key destructors in
// the order the keys were made. Made lazily, libgcc's key comes first, so a thread's destructors
// (Qt's regular-expression stack, for one) would read freed memory when the thread ends. Making
// libstdc++'s key before any thread-local variable is touched, that is before the static
// initializers of C++ (priority 101 runs first), puts the destructors first.
void noThreadEndWork(void *) {}
__attribute__((constructor(101))) void orderThreadEndWork() { __cxa_thread_atexit(noThreadEndWork, nullptr, nullptr); }
} // namespace
#endif

namespace Platform {

qint64 tickCountMs()
{
#if defined(Q_OS_WIN)
    return static_cast<qint64>(::GetTickCount64());
#else
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
#endif
}

QString userKey()
{
#if defined(Q_OS_WIN)
    const QByteArray user =
        qEnvironmentVariable("USERDOMAIN").toUtf8() + '\\' + qEnvironmentVariable("USERNAME").toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha1).toHex().left(12));
#else
    return QString::number(static_cast<qulonglong>(::getuid()));
#endif
}

#ifdef Q_OS_UNIX
namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here: the event loop picks the byte up.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace
#endif

#if defined(Q_OS_WIN)
namespace {
// Windows ends a session through the top-level windows: WM_QUERYENDSESSION asks, WM_ENDSESSION says
// whether it ends, and the process is ended as soon as WM_ENDSESSION has been answered. Both arrive
// inside whatever this thread waits in, such as the event loop of an ERP request; that work can
// only go on once the message is answered. So while work is busy the question is answered "not
// yet" with a reason (the standard mechanism, ShutdownBlockReasonCreate; Windows shows it and goes
// on by itself once the program has closed), and the program is asked to end after its work.
// Otherwise the end is let through, and at WM_ENDSESSION the handler runs (as SIGTERM's does on
// Unix) and the message is answered only after the program's own end has come. Qt 6 itself only
// signals commitDataRequest there and closes nothing. Every top-level window gets both messages;
// the first one acts.
class SessionEndFilter : public QAbstractNativeEventFilter
{
public:
    SessionEndFilter(std::function<void()> handler, std::function<bool()> busy, std::function<void()> cancelled)
        : m_handler(std::move(handler)), m_busy(std::move(busy)), m_cancelled(std::move(cancelled))
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            if (m_busy && m_busy()) {
                ::ShutdownBlockReasonCreate(msg->hwnd, L"正在完成对 ERP 的修改，完成后自行关闭");
                m_heldBack.insert(msg->hwnd);
                // Every question asks again (the program remembers one end): an earlier end may
                // have been called off, and each window of the program is asked in turn.
                m_handler();
                *result = FALSE;
            } else {
                *result = TRUE;
            }
            return true;
        }
        if (msg->message != WM_ENDSESSION)
            return false;
        *result = 0;
        if (!msg->wParam) {
            // The end was called off (the user cancelled, or another program refused it): the
            // end this program was asked for is forgotten, and Windows no longer shows the reason.
            // Every window hears it; the first one does the work.
            if (!m_heldBack.isEmpty()) {
                for (HWND window : std::as_const(m_heldBack))
                    ::ShutdownBlockReasonDestroy(window);
                m_heldBack.clear();
                if (m_cancelled)
                    m_cancelled();
            }
            return true;
        }
        if (m_ending) // under way
            return true;
        // Ended anyway while busy (the user chose to end the session regardless): nothing below on
        // this thread's stack can finish before this answer, so waiting here would gain nothing.
        if (m_busy && m_busy())
            return true;
        m_ending = true;
        m_handler();
        // Left when the application quits: QCoreApplication::exit ends every running event loop.
        QEventLoop untilTheEnd;
        untilTheEnd.exec();
        return true;
    }

private:
    std::function<void()> m_handler;
    std::function<bool()> m_busy;
    std::function<void()> m_cancelled;
    // The windows that answered "not yet" (with a reason), until the end is called off.
    QSet<HWND> m_heldBack;
    bool m_ending = false;
};
} // namespace
#endif

void onTerminationRequest(std::function<void()> handler, [[maybe_unused]] std::function<bool()> busy,
                          [[maybe_unused]] std::function<void()> cancelled)
{
#ifdef Q_OS_UNIX
    if (g_signalPipe[0] >= 0 || ::pipe(g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        handler();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#elif defined(Q_OS_WIN)
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QCoreApplication::instance()->installNativeEventFilter(
        new SessionEndFilter(std::move(handler), std::move(busy), std::move(cancelled)));
#endif
}

void shutdownSocket(qintptr socket)
{
#if defined(Q_OS_WIN)
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
#endif
}

QString ensurePrivateFolder(const QString &path)
{
#if defined(Q_OS_WIN)
    if (!QDir().mkpath(path))
        return QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(path));
    return {};
#else
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("无法创建目录 %1：%2").arg(path, qt_error_string(errno));
    // lstat: a link planted under this name is refused, not followed.
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0)
        return QStringLiteral("无法读取目录 %1：%2").arg(path, qt_error_string(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("目录 %1 是一个链接，可能是别人放的，不能使用").arg(path);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 不是目录，不能使用").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("目录 %1 属于另一个用户，不能使用").arg(path);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("目录 %1 允许其他用户访问（权限 %2），不能使用")
            .arg(path)
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    if ((info.st_mode & 0700) != 0700)
        return QStringLiteral("目录 %1 的权限（%2）不够，不能使用")
            .arg(path)
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return {};
#endif
}

QString whyFileCannotBeReplaced(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    QFile probe(QDir(info.absolutePath())
                    .filePath(QStringLiteral(".tube_keeper-probe-") +
                              QString::number(QRandomGenerator::global()->generate64(), 36)));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("程序所在的文件夹 %1 不允许当前用户写入（%2）").arg(folder, probe.errorString());
    probe.close();
    if (!probe.remove())
        return QStringLiteral("程序所在的文件夹 %1 不允许当前用户删除文件（%2）").arg(folder, probe.errorString());
#if defined(Q_OS_WIN)
    const QString file = QDir::toNativeSeparators(info.absoluteFilePath());
    const std::wstring name = file.toStdWString();
    // The read-only attribute (FILE_ATTRIBUTE_READONLY): MoveFileEx refuses to replace such a file.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return QStringLiteral("程序文件 %1 是只读的").arg(file);
    // Replacing the file deletes it: its access list must grant this user DELETE. Asked by opening it
    // for that right alone, sharing everything, so that the running program's own use does not count.
    const HANDLE handle = ::CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    else if (::GetLastError() == ERROR_ACCESS_DENIED)
        return QStringLiteral("程序文件 %1 不允许当前用户替换（%2）")
            .arg(file, qt_error_string(static_cast<int>(ERROR_ACCESS_DENIED)));
#endif
    return {};
}

#if defined(Q_OS_WIN)
namespace {
HANDLE osHandle(QFile &file)
{
    return file.handle() < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
}
} // namespace
#endif

FileLock lockFile(QFile &file, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
#if defined(Q_OS_WIN)
        const HANDLE handle = osHandle(file);
        if (handle == INVALID_HANDLE_VALUE)
            return FileLock::Unsupported;
        OVERLAPPED at = {};
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return FileLock::Held;
        if (::GetLastError() != ERROR_LOCK_VIOLATION)
            return FileLock::Unsupported;
#else
        if (file.handle() < 0)
            return FileLock::Unsupported;
        if (::flock(file.handle(), LOCK_EX | LOCK_NB) == 0)
            return FileLock::Held;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return FileLock::Unsupported;
#endif
        if (waited.elapsed() >= timeoutMs)
            return FileLock::Busy;
        // Held for the few writes of one log line or one rewrite: polled rather than waited on
        // without end, so that a copy that hangs while it holds the lock cannot stop this one.
        QThread::msleep(1);
    }
}

void unlockFile(QFile &file)
{
#if defined(Q_OS_WIN)
    const HANDLE handle = osHandle(file);
    OVERLAPPED at = {};
    if (handle != INVALID_HANDLE_VALUE)
        ::UnlockFileEx(handle, 0, 1, 0, &at);
#else
    if (file.handle() >= 0)
        ::flock(file.handle(), LOCK_UN);
#endif
}

bool syncFile(QFile &file)
{
    if (!file.flush())
        return false;
#if defined(Q_OS_WIN)
    const HANDLE handle = osHandle(file);
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
#else
    return file.handle() >= 0 && ::fsync(file.handle()) == 0;
#endif
}

QByteArray narrowPathOfExisting(const QString &path)
{
#if defined(Q_OS_WIN)
    const QString native = QDir::toNativeSeparators(path);
    const QByteArray ansi = native.toLocal8Bit();
    if (QString::fromLocal8Bit(ansi) == native)
        return ansi;
    const std::wstring wide = native.toStdWString();
    const DWORD needed = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring shortName(needed, L'\0');
    const DWORD written = ::GetShortPathNameW(wide.c_str(), shortName.data(), needed);
    if (written == 0 || written >= needed)
        return {};
    const QString shortPath = QString::fromWCharArray(shortName.data(), int(written));
    const QByteArray shortAnsi = shortPath.toLocal8Bit();
    return QString::fromLocal8Bit(shortAnsi) == shortPath ? shortAnsi : QByteArray();
#else
    return QFile::encodeName(path);
#endif
}

QByteArray fileIdentity(QFile &file)
{
#if defined(Q_OS_WIN)
    BY_HANDLE_FILE_INFORMATION info = {};
    const HANDLE handle = osHandle(file);
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return {};
    return QByteArray::number(static_cast<qulonglong>(info.dwVolumeSerialNumber)) + ':' +
           QByteArray::number((static_cast<qulonglong>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
#else
    struct stat info
    {
    };
    if (file.handle() < 0 || ::fstat(file.handle(), &info) != 0)
        return {};
    return QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(info.st_ino));
#endif
}

QStringList missingDelayLoadImports(const QString &loadedLibraryPath)
{
#if defined(Q_OS_WIN)
    const QString path = QDir::toNativeSeparators(loadedLibraryPath);
    const auto library = ::GetModuleHandleW(reinterpret_cast<LPCWSTR>(path.utf16()));
    const auto *image = reinterpret_cast<const BYTE *>(::GetModuleHandleW(nullptr));
    if (!library || !image)
        return {path};
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (table.VirtualAddress == 0)
        return {};
    // Descriptors hold image offsets (RVA), or addresses in old-style tables.
    const auto at = [&](const IMAGE_DELAYLOAD_DESCRIPTOR &d, ULONGLONG value) {
        return image + (d.Attributes.RvaBased ? value : value - nt->OptionalHeader.ImageBase);
    };
    const QString fileName = QFileInfo(loadedLibraryPath).fileName();
    QStringList missing;
    for (auto *d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR *>(image + table.VirtualAddress); d->DllNameRVA;
         ++d) {
        const auto *dllName = reinterpret_cast<const char *>(at(*d, d->DllNameRVA));
        if (QString::fromLatin1(dllName).compare(fileName, Qt::CaseInsensitive) != 0)
            continue;
        for (auto *thunk = reinterpret_cast<const IMAGE_THUNK_DATA *>(at(*d, d->ImportNameTableRVA));
             thunk->u1.AddressOfData; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) {
                const auto ordinal = static_cast<WORD>(IMAGE_ORDINAL(thunk->u1.Ordinal));
                if (!::GetProcAddress(library, MAKEINTRESOURCEA(ordinal)))
                    missing << QLatin1Char('#') + QString::number(ordinal);
                continue;
            }
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(at(*d, thunk->u1.AddressOfData));
            if (!::GetProcAddress(library, reinterpret_cast<const char *>(byName->Name)))
                missing << QString::fromLatin1(reinterpret_cast<const char *>(byName->Name));
        }
    }
    return missing;
#else
    Q_UNUSED(loadedLibraryPath);
    return {};
#endif
}

} // namespace Platform
