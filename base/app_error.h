#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

// The program's errors. Whatever escapes a handler is shown by the application's default error
// report (a message box with the text) and the program goes on.
class EAppError : public std::exception
{
public:
    explicit EAppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The text of the exception being handled (call from a catch block).
QString currentErrorText();

// The one default error report. Code below the widgets hands caught errors to it; the program's start
// installs the widget layer's message box. Without a handler the text goes to the debug output.
void setErrorReportHandler(std::function<void(const QString &)> report);
void reportErrorText(const QString &text);
