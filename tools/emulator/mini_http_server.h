#pragma once

#include "tools/emulator/http_answer.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A minimal HTTP/1.1 server that hands the request target over byte for byte. QHttpServer
// re-parses the target through QUrl, which rewrites percent-encodings (%5F becomes "_", hex
// digits change case), so an encoding fault of the client could not be seen through it.
// One request per connection; every answer closes the connection.
class MiniHttpServer : public QObject
{
    Q_OBJECT

public:
    // method and target exactly as in the request line, e.g. "GET", "/path?a=%2F".
    using Handler = std::function<HttpAnswer(const QByteArray &method, const QByteArray &target)>;

    explicit MiniHttpServer(Handler handler, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void acceptConnections();
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpAnswer &answer);

    Handler m_handler;
    QTcpServer m_server;
};
