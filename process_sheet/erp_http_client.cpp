/*
 * Sends one GET request over a fresh TCP socket and waits in a local event loop until the answer
 * is complete, broken or late. Socket signals push the bytes into THttpResponseParser, and the
 * socket and timer handlers report through one closure that ends the loop. Failures leave as
 * EAppError, while an HTTP error status is returned like any other for the caller to judge.
 */
#include "process_sheet/erp_http_client.h"

#include "process_sheet/http_response_parser.h"
#include "base/app_error.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace {

QString socketFailure(const QTcpSocket &socket, const QString &host, quint16 port)
{
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("无法连接 ERP 服务器 %1：连接被拒绝").arg(where);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到 ERP 服务器 %1").arg(host);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("与 ERP 服务器 %1 之间的网络出错（%2）").arg(where, socket.errorString());
    default:
        return QStringLiteral("与 ERP 服务器 %1 通信失败（%2）").arg(where, socket.errorString());
    }
}

} // namespace

TErpHttpClient::TErpHttpClient(const QString &host, quint16 port, int timeoutSeconds)
    : m_host(host), m_port(port), m_timeoutSeconds(timeoutSeconds)
{
}

// The target goes in unchanged, so the caller must already have encoded blanks and line ends. The
// empty line closes the request, which has no body.
QByteArray TErpHttpClient::requestBytes(const QByteArray &target) const
{
    // An IPv6 address needs brackets in the Host header.
    const QByteArray host = m_host.contains(u':') ? '[' + m_host.toUtf8() + ']' : m_host.toUtf8();
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + ':' + QByteArray::number(m_port)
        + "\r\nConnection: close\r\n\r\n";
}

TErpHttpResponse TErpHttpClient::get(const QByteArray &target)
{
    // The loop is the context of the connections and is destroyed before the socket, so the
    // socket's own destruction runs no handler on dead locals.
    QTcpSocket socket;
    THttpResponseParser parser;
    QEventLoop loop;
    QTimer deadline;
    bool finished = false;
    QString failure;

    // The first outcome wins: a socket error may be followed by "disconnected", which must not
    // overwrite the result. An empty text means success.
    const auto finish = [&](const QString &error) {
        if (finished)
            return;
        finished = true;
        failure = error;
        deadline.stop();
        loop.quit();
    };
    const auto takeBytes = [&] {
        if (finished)
            return;
        if (!parser.feed(socket.readAll()))
            finish(parser.error());
        else if (parser.isComplete())
            finish({});
    };

    const QByteArray request = requestBytes(target);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        if (socket.write(request) != request.size())
            finish(socketFailure(socket, m_host, m_port));
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, takeBytes);
    // Bytes that came with the close are parsed before the end is judged, since a body without a
    // length is complete only at this point.
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        takeBytes();
        if (!finished)
            finish(parser.finish() ? QString() : parser.error());
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        // The server closing the connection is the end of an answer; "disconnected" judges it.
        if (error != QAbstractSocket::RemoteHostClosedError)
            finish(socketFailure(socket, m_host, m_port));
    });
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        finish(QStringLiteral("ERP 服务器 %1:%2 在 %3 秒内没有应答").arg(m_host).arg(m_port).arg(m_timeoutSeconds));
    });

    // The loop serves every event, so that a box opened meanwhile can be answered; the caller keeps
    // its window from taking input while it waits.
    deadline.start(m_timeoutSeconds * 1000);
    socket.connectToHost(m_host, m_port);
    // connectToHost can fail at once and call finish before the loop runs. quit() has no effect on
    // a loop not yet started, so exec() would then wait with the deadline already stopped.
    if (!finished)
        loop.exec();
    socket.abort();

    // An application that quits ends every event loop, this one included.
    if (!finished)
        throw EAppError(QStringLiteral("等待 ERP 服务器应答时程序被要求退出"));
    if (!failure.isEmpty())
        throw EAppError(failure);
    return {parser.status(), parser.reason(), parser.body()};
}
