/*
 * Reduces a text, an exception or the one being handled to one text and shows it through
 * Dialogs(), replacements included.
 */
#include "widgets/error_report.h"

#include "widgets/dialogs.h"

#include "erp/error_sentences.h"

void ReportError(const QString &text) { Dialogs().message(text, {}, TDialogs::Icon::Error); }

void ReportError(const std::exception &error) { ReportError(plainExceptionText(error)); }

void ReportCurrentException() { ReportError(currentPlainErrorText()); }

void installErrorReport()
{
    setErrorReportHandler([](const QString &text) { ReportError(text); });
}
