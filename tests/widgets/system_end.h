#pragma once

class QWidget;

namespace TestSystemEnd {

// Asks the program to end as the system does while work is in progress: SIGTERM on Unix; on Windows
// the session's question, WM_QUERYENDSESSION, sent to `window`. Windows' verdict (WM_ENDSESSION) is
// not sent: a held end makes Windows wait for the program, and the program ends by itself.
void request(QWidget *window);

} // namespace TestSystemEnd
