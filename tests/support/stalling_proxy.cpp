#include "tests/support/stalling_proxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

namespace {

// What the proxy takes from one side before the other side has taken it: a peer that stops reading
// then holds up its sender, as over a direct connection.
constexpr qint64 Window = 65536;

} // namespace

// One client connection and its connection to the server, with what is known of the client's
// packet stream: the header bytes of the packet being read, and how much of its body is left.
class TStallingProxy::Relay : public QObject
{
public:
    Relay(TStallingProxy &proxy, QTcpSocket *client, QObject *parent)
        : QObject(parent), m_proxy(proxy), m_client(client), m_server(new QTcpSocket(this))
    {
        m_client->setParent(this);
        m_turn.setSingleShot(true);
        connect(&m_turn, &QTimer::timeout, this, &Relay::pump);
        for (QTcpSocket *socket : {m_client, m_server}) {
            socket->setReadBufferSize(Window);
            connect(socket, &QTcpSocket::readyRead, this, &Relay::pump);
            connect(socket, &QTcpSocket::bytesWritten, this, &Relay::pump);
            // Queued: a socket closed by pump() reports its new state at once, in the middle of it.
            connect(socket, &QTcpSocket::stateChanged, this, &Relay::pump, Qt::QueuedConnection);
        }
        m_server->setProxy(QNetworkProxy::NoProxy);
        m_server->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(proxy.m_serverPort));
    }

    ~Relay() override
    {
        // The sockets are aborted after this; a relay on its way out has nothing more to pass.
        m_client->disconnect(this);
        m_server->disconnect(this);
    }

private:
    void pump()
    {
        passCommands();
        passAnswers();
        closeWhenEnded();
    }

    void passCommands()
    {
        while (m_client->bytesAvailable() > 0 && m_server->bytesToWrite() < Window) {
            const QByteArray data = m_client->read(Window);
            // A command's answer is held from before the command goes out, so no byte of it slips through.
            follow(data);
            m_server->write(data);
        }
    }

    // Follows the client's packets to see where each command begins.
    void follow(const QByteArray &data)
    {
        for (qsizetype at = 0; at < data.size();) {
            if (m_bodyLeft > 0) {
                const qint64 take = std::min(m_bodyLeft, qint64(data.size() - at));
                m_bodyLeft -= take;
                at += qsizetype(take);
                continue;
            }
            m_header[m_headerBytes++] = static_cast<unsigned char>(data[at++]);
            if (m_headerBytes < 4)
                continue;
            m_headerBytes = 0;
            m_bodyLeft = qint64(m_header[0]) | qint64(m_header[1]) << 8 | qint64(m_header[2]) << 16;
            if (m_header[3] == 0 && m_proxy.m_stalling && !m_held) {
                m_held = true;
                ++m_proxy.m_stalled;
            }
        }
    }

    void passAnswers()
    {
        if (m_held)
            return; // the answers stay with the server
        while (m_server->bytesAvailable() > 0 && m_client->bytesToWrite() < Window) {
            qint64 most = Window;
            if (m_proxy.m_trickling) {
                const auto now = std::chrono::steady_clock::now();
                if (now < m_nextTrickle) {
                    if (!m_turn.isActive())
                        m_turn.start(std::chrono::ceil<std::chrono::milliseconds>(m_nextTrickle - now));
                    return;
                }
                most = std::max(1, m_proxy.m_trickleBytes.load());
                m_nextTrickle = now + std::chrono::milliseconds(m_proxy.m_trickleMs.load());
            }
            m_client->write(m_server->read(most));
        }
    }

    // A side that has gone, once all it sent is passed on, takes the other side with it. A held
    // connection keeps its client even when the server goes: the client waits as on a hung server.
    void closeWhenEnded()
    {
        const auto gone = [](const QTcpSocket *socket) {
            return socket->state() == QAbstractSocket::UnconnectedState && socket->bytesAvailable() == 0;
        };
        if (gone(m_client))
            m_server->disconnectFromHost();
        else if (gone(m_server) && !m_held)
            m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState &&
            m_server->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    TStallingProxy &m_proxy;
    QTcpSocket *m_client;
    QTcpSocket *m_server;
    QTimer m_turn;                                       // the next turn of a trickling answer
    std::chrono::steady_clock::time_point m_nextTrickle; // when a trickling answer may go on
    bool m_held = false;                                 // the server's answers are no longer passed on
    unsigned char m_header[4] = {};
    int m_headerBytes = 0;
    qint64 m_bodyLeft = 0;
};

// The proxy's own thread with its own event loop; the listener and the relays live and end in it.
class TStallingProxy::Thread : public QThread
{
public:
    explicit Thread(TStallingProxy &proxy) : m_proxy(proxy) {}

    std::promise<int> listening; // the port, or 0 when the proxy cannot listen

protected:
    void run() override
    {
        QTcpServer listener;
        listener.setProxy(QNetworkProxy::NoProxy);
        if (!listener.listen(QHostAddress(QHostAddress::LocalHost))) {
            listening.set_value(0);
            return;
        }
        connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            while (QTcpSocket *client = listener.nextPendingConnection())
                new Relay(m_proxy, client, &listener);
        });
        listening.set_value(listener.serverPort());
        exec();
        // The relays are the listener's children: they and their sockets close with it, held or not.
    }

private:
    TStallingProxy &m_proxy;
};

TStallingProxy::TStallingProxy(int serverPort) : m_serverPort(serverPort), m_thread(std::make_unique<Thread>(*this))
{
    std::future<int> listening = m_thread->listening.get_future();
    m_thread->start();
    m_port = listening.get();
    if (m_port == 0) {
        m_thread->wait();
        throw std::runtime_error("the stalling proxy cannot listen");
    }
}

TStallingProxy::~TStallingProxy()
{
    m_thread->quit();
    m_thread->wait();
}
