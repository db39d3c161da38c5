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
