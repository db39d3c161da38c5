#pragma once

#include "base/app_error.h"

// An error of the database layer. The error number is the server's (or the client library's)
// number when the server or the library refused the statement, else 0.
class EDatabaseError : public EAppError
{
public:
    EDatabaseError(const QString &message, int errorCode = 0) : EAppError(message), m_errorCode(errorCode) {}
    int errorCode() const noexcept { return m_errorCode; }

private:
    int m_errorCode;
};
