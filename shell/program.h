#pragma once

#include <functional>

class TfmMain;

// The whole run of the program, from the configuration folder to the end line of the log; answers
// the exit code (0 normal end or handed over, 1 start failed, 2 refused by the gate). windowShown is
// called once the main window has been shown, before the message loop runs (the start-up benchmark
// uses it to see the first page on screen).
int runProgram(int argc, char **argv, const std::function<void(TfmMain &)> &windowShown = {});
