#pragma once

#include "base/app_error.h"

// The database server an error came from, as the connection was told to reach it.
struct TDbServer
{
    QString host;
    int port = 0;
    QString user;
};

// An error of the database layer. The error number is the server's (or the client library's)
// number when the server or the library refused the statement, else 0.
class EDatabaseError : public EAppError
{
public:
    EDatabaseError(const QString &message, int errorCode = 0, TDbServer server = {})
        : EAppError(message), m_errorCode(errorCode), m_server(std::move(server))
    {
    }
    int errorCode() const noexcept { return m_errorCode; }
    // Empty when the error did not come from a server connection.
    const TDbServer &server() const noexcept { return m_server; }

private:
    int m_errorCode;
    TDbServer m_server;
};
