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

// A minimal HTTP/1.1 GET client for the ERP's HTTP service. It sends the request target byte for
// byte: Qt's URL classes would rewrite percent-encodings such as "%5F" and "%7E", and the ERP
// expects exactly the encoding the program makes.
class TErpHttpClient
{
public:
    // timeoutSeconds bounds the whole request, from connecting to the last byte of the answer.
    TErpHttpClient(const QString &host, quint16 port, int timeoutSeconds);

    // Sends "GET <target> HTTP/1.1" with Host and "Connection: close" and waits for the whole
    // answer. While it waits the application keeps painting and running its timers, but takes no
    // keyboard or mouse input: input that arrives meanwhile is dropped, not queued. Throws
    // EAppError with a description when the connection, the sending or the answer fails or the
    // time runs out.
    TErpHttpResponse get(const QByteArray &target);

    // The request bytes as sent.
    QByteArray requestBytes(const QByteArray &target) const;

private:
    QString m_host;
    quint16 m_port;
    int m_timeoutSeconds;
};
