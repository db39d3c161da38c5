#include "shell/application.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/qt_translations.h"

#include <cstdio>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // Without the file Qt's buttons stay English; nothing else depends on it, so the start goes on.
    installQtTranslations(*this);
}

// The last resort only: an error unwinding through Qt's widget code skips that code's clean-ups
// (Qt Widgets is built without exception support; the sanitizer build shows the leaks), so the
// program's widget handlers catch their errors themselves with guarded(), which reports the same way.
bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

void showStartNotice(const QString &text, bool isError)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (!dialogsCanBeAnswered())
        return;
    if (isError)
        ReportError(text);
    else
        Dialogs().message(text);
}
