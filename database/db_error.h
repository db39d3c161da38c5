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
    EDatabaseError(const QString &message, int errorCode = 0, TDbServer server = {}, int connectTimedOutSeconds = 0)
        : EAppError(message), m_errorCode(errorCode), m_server(std::move(server)),
          m_connectTimedOutSeconds(connectTimedOutSeconds)
    {
    }
    int errorCode() const noexcept { return m_errorCode; }
    // Empty when the error did not come from a server connection.
    const TDbServer &server() const noexcept { return m_server; }
    // A connect that ran out of its time-out: that time-out in seconds; else 0.
    int connectTimedOutSeconds() const noexcept { return m_connectTimedOutSeconds; }

private:
    int m_errorCode;
    TDbServer m_server;
    int m_connectTimedOutSeconds;
};
