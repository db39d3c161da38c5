/*
 * Reads one request head per connection, passes its method and target to the handler and writes
 * the answer back. Data that arrives in pieces is collected in a property of the socket until the
 * blank line after the head is there. Then the request line is split and the handler called, or an
 * error answer is made here. Both ways end in answer(), which marks the socket before anything is
 * sent, so later data cannot start a second answer. Header fields and a request body are not
 * interpreted.
 */
#include "tools/emulator/mini_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qsizetype MaxHeadSize = 64 * 1024;
// Both properties hang on the socket, so the state of a connection goes away with it and needs no
// table here.
const char *const BufferProperty = "requestBuffer";
const char *const AnsweredProperty = "answered";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

} // namespace

MiniHttpServer::MiniHttpServer(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &MiniHttpServer::acceptConnections);
}

bool MiniHttpServer::listen(const QHostAddress &address, quint16 port) { return m_server.listen(address, port); }

void MiniHttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // The server object owns its sockets until it is destroyed itself; without this, closed
        // connections would pile up for the whole run.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void MiniHttpServer::readRequest(QTcpSocket *socket)
{
    if (socket->property(AnsweredProperty).toBool()) {
        socket->readAll(); // one request per connection; anything after it is ignored
        return;
    }
    // TCP may split the head anywhere, even inside the "\r\n\r\n", so the search runs over the
    // joined bytes.
    QByteArray buffer = socket->property(BufferProperty).toByteArray() + socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > MaxHeadSize)
            answer(socket, {431, "text/plain", "request head too large\n", 0});
        else
            socket->setProperty(BufferProperty, buffer);
        return;
    }
    socket->setProperty(BufferProperty, QVariant());

    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    // A raw space in the target gives more than three parts ("GET /a b HTTP/1.1" gives four) and
    // is answered with 400.
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
        answer(socket, {400, "text/plain", "bad request line\n", 0});
        return;
    }
    QByteArray target = parts.at(1);
    // Absolute form ("http://host:port/path?query") as a proxy-aware client may send it.
    if (target.startsWith("http://")) {
        const qsizetype slash = target.indexOf('/', 7);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    answer(socket, m_handler(parts.at(0), target));
}

void MiniHttpServer::answer(QTcpSocket *socket, const HttpAnswer &answer)
{
    socket->setProperty(AnsweredProperty, true);
    QPointer<QTcpSocket> guarded(socket);
    // Copies the answer, since a delayed send runs after the caller's object is gone; the guarded
    // pointer turns null if the client hangs up and the socket is deleted meanwhile.
    auto send = [guarded, answer] {
        if (!guarded)
            return;
        if (answer.cut) {
            guarded->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        out += "Content-Type: " + answer.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += answer.body;
        guarded->write(out);
        guarded->disconnectFromHost(); // sends what is buffered first
    };
    // The timer leaves the event loop free for other connections, and with socket as its context
    // it is dropped when the socket is deleted.
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, send);
    else
        send();
}
