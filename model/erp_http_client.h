#pragma once

#include <QByteArray>
#include <QString>

// The answer of the ERP's HTTP service, whatever its status.
struct TErpHttpResponse
{
    int status = 0;
    QByteArray reason;
    QByteArray body;
};

// The GET request of the ERP's HTTP service, through libcurl. The request target goes out byte for
// byte (Qt's URL classes would rewrite percent-encodings such as "%5F" and "%7E", and the ERP
// expects exactly the encoding the program makes).
class TErpHttpClient
{
public:
    // timeoutSeconds bounds the whole request, from connecting to the last byte of the answer.
    TErpHttpClient(const QString &host, quint16 port, int timeoutSeconds);

    // Sends "GET <target> HTTP/1.1" with Host and "Connection: close" and waits for the whole
    // answer, through the installed waiter (runInBackground): in the program the window keeps
    // painting meanwhile and the caller holds it still. Throws EAppError with a description when the
    // connection, the sending or the answer fails or the time runs out.
    TErpHttpResponse get(const QByteArray &target);

private:
    QString m_host;
    quint16 m_port;
    int m_timeoutSeconds;
};
