// The program itself, started as users start it, that says "ready" on standard output once the
// catalogue and the first tube's usage history are open and painted. The driver (cold_start.py)
// times the start to that line and then ends the process.
#include "shell/main.h"
#include "shell/program.h"

#include <cstdio>

int main(int argc, char **argv)
{
    return runProgram(argc, argv, [](TfmMain &window) {
        QObject::connect(&window, &TfmMain::firstActivated, &window, [&window] {
            window.repaint();
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        });
    });
}
