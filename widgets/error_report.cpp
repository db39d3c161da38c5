#include "widgets/error_report.h"

#include "widgets/dialogs.h"

#include "erp/error_sentences.h"

void ReportError(const QString &text) { Dialogs().message(text, {}, TDialogs::Icon::Error); }

void ReportError(const std::exception &error) { ReportError(plainExceptionText(error)); }

void ReportCurrentException() { ReportError(currentPlainErrorText()); }

namespace {
// Errors caught below the widget layer (timers of the data module) reach the same message box.
const bool kInstalled = [] {
    setErrorReportHandler([](const QString &text) { ReportError(text); });
    return true;
}();
} // namespace
