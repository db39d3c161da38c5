/*
 * Plays the system that ends the session: on Windows by messages to the top-level window around
 * the given widget or, under wine, by wineboot, elsewhere by a signal to the process itself.
 */
#include "tests/widgets/system_end.h"

#include <QProcess>
#include <QWidget>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <QtCore/qt_windows.h>
#else
#include <csignal>
#endif

namespace TestSystemEnd {

void request(QWidget *window)
{
#if defined(Q_OS_WIN)
    // Sent, as Windows does: the window's procedure answers before this returns.
    ::SendMessageW(reinterpret_cast<HWND>(window->window()->winId()), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
#else
    Q_UNUSED(window);
    std::raise(SIGTERM);
#endif
}

bool requestAndCallOff(QWidget *window)
{
#if defined(Q_OS_WIN)
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version"))
        return QProcess::startDetached(QStringLiteral("wineboot.exe"), {QStringLiteral("--end-session")});
    const auto hwnd = reinterpret_cast<HWND>(window->window()->winId());
    // FALSE is the window's refusal, and only a refusal is followed by the verdict that the
    // session goes on.
    if (::SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) == FALSE)
        ::SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    return true;
#else
    Q_UNUSED(window);
    return false;
#endif
}

} // namespace TestSystemEnd
