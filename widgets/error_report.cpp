#include "widgets/error_report.h"

#include "base/app_error.h"
#include "database/error_sentences.h"
#include "widgets/dialogs.h"

void ReportError(const QString &text) { Dialogs().message(text, {}, TDialogs::Icon::Error); }

void ReportError(const std::exception &error)
{
    if (auto *databaseError = dynamic_cast<const EDatabaseError *>(&error))
        ReportError(plainErrorText(*databaseError));
    else if (auto *appError = dynamic_cast<const EAppError *>(&error))
        ReportError(appError->message());
    else
        ReportError(QString::fromLocal8Bit(error.what()));
}

void ReportCurrentException() { ReportError(currentPlainErrorText()); }

namespace {
// Errors caught below the widget layer (timers of the data module) reach the same message box.
const bool kInstalled = [] {
    setErrorReportHandler([](const QString &text) { ReportError(text); });
    return true;
}();
} // namespace
