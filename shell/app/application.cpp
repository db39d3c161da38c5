/*
 * Wraps Qt's event delivery so that an escaping exception is reported and the event counts as
 * unhandled.
 */
#include "shell/app/application.h"

#include "shell/error_report.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}
