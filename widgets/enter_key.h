#pragma once

#include <functional>

class QWidget;

// Runs handler when Return or Enter is pressed in widget, and swallows the key (no beep, no default
// button). An error of the handler goes to the default error report. The filter belongs to widget.
void callOnEnter(QWidget *widget, std::function<void()> handler);
