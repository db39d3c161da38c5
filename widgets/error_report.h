#pragma once

#include <QString>

#include <exception>

// The application's default error report: a message box with the error's text, after which the
// program goes on; a common database error gets one plain sentence before its own text. Errors that
// escape an event handler end up here (see TApplication::notify).
void ReportError(const QString &text);
void ReportError(const std::exception &error);
// Reports the exception being handled (call from a catch block).
void ReportCurrentException();
// Makes this report the one default error report (reportErrorText) of the layers below the widgets,
// so that errors they catch themselves (a timer of the data module) reach the same message box. The
// program's start calls it.
void installErrorReport();

// Runs f; an error it raises is reported and the caller goes on. Answers whether f completed.
template <class F> bool guarded(F &&f)
{
    try {
        f();
        return true;
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}
