#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

// The answer of the ERP's HTTP service, whatever its status.
struct TErpHttpResponse
{
    int status = 0;
    QByteArray reason;
    QByteArray body;
};

// The request went out, but no answer came back whole (the time ran out, the connection closed, the
// answer was cut or too long): the ERP may have carried the request out.
class EErpAnswerLost : public EAppError
{
public:
    using EAppError::EAppError;
};

// libcurl's process-wide set-up. It is not thread-safe, so the program makes it at the start of
// main(), before the application object or anything else starts a thread, and undoes it at the end.
// Throws EAppError when libcurl cannot be set up.
class TCurlGlobal
{
public:
    TCurlGlobal();
    ~TCurlGlobal();
    TCurlGlobal(const TCurlGlobal &) = delete;
    TCurlGlobal &operator=(const TCurlGlobal &) = delete;

    static bool ready();
};

// The GET request of the ERP's HTTP service, through libcurl. The request target goes out byte for
// byte (Qt's URL classes would rewrite percent-encodings such as "%5F" and "%7E", and the ERP
// expects exactly the encoding the program makes).
class TErpHttpClient
{
public:
    // The ERP answers with a small JSON object; a longer answer is refused, not kept in memory.
    static constexpr qsizetype maxAnswerBytes = 1024 * 1024;

    // timeoutSeconds bounds the whole request, from connecting to the last byte of the answer.
    TErpHttpClient(const QString &host, quint16 port, int timeoutSeconds);

    // "host:port" as a URL writes it: an IPv6 address goes in brackets.
    static QByteArray urlAuthority(const QString &host, int port);

    // Sends "GET <target> HTTP/1.1" with Host and "Connection: close" and waits for the whole
    // answer, through the installed waiter (runInBackground): in the program the window keeps
    // painting meanwhile and the caller holds it still. Throws EAppError with a description when the
    // connection, the sending or the answer fails or the time runs out, or when the answer is longer
    // than maxAnswerBytes; EErpAnswerLost when that happened after the request went out.
    TErpHttpResponse get(const QByteArray &target);

private:
    QString m_host;
    quint16 m_port;
    int m_timeoutSeconds;
};
