#pragma once

class QWidget;

namespace TestSystemEnd {

// Asks the program to end as the system does while work is in progress: SIGTERM on Unix; on Windows
// the session's question, WM_QUERYENDSESSION, sent to `window`. Windows' verdict (WM_ENDSESSION) is
// not sent: a held end makes Windows wait for the program, and the program ends by itself.
void request(QWidget *window);

// Asks the program to end and calls that end off, as a user who cancels the shutdown does, while
// work is in progress. Under wine through its own end of the session (wineboot --end-session, run
// detached): it sends the real messages to every window, and a window that answers "not yet"
// makes it send the verdict that calls the end off. On Windows the question and that verdict sent
// to `window`. False where an end cannot be called off (SIGTERM on Unix).
bool requestAndCallOff(QWidget *window);

} // namespace TestSystemEnd
