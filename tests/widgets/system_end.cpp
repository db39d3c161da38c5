#include "tests/widgets/system_end.h"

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

} // namespace TestSystemEnd
