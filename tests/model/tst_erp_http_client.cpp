// The ERP HTTP client against a scripted local server: the exact request bytes, the framings of
// the answer, the failures and the time-out. The server runs in a thread of its own, since the
// client blocks the calling thread when no waiter serves its events.
#include "model/erp_http_client.h"

#include "base/app_error.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

struct TPart
{
    QByteArray bytes;
    int delayMs = 0;
};
using Parts = QList<TPart>;

// Answers each connection from a script: after the request has arrived, each part is written
// after its delay; then the connection is closed unless keepOpen is set.
class TScriptedServer
{
public:
    explicit TScriptedServer(const Parts &parts, bool keepOpen = false,
                             const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context,
            [this, parts, keepOpen, address] {
                auto *server = new QTcpServer(m_context);
                if (!server->listen(address, 0))
                    return; // port() stays 0
                m_port = server->serverPort();
                QObject::connect(server, &QTcpServer::newConnection, server, [this, server, parts, keepOpen] {
                    while (QTcpSocket *socket = server->nextPendingConnection())
                        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                         [this, socket, parts, keepOpen] { readRequest(socket, parts, keepOpen); });
                });
            },
            Qt::BlockingQueuedConnection);
    }

    ~TScriptedServer()
    {
        QMetaObject::invokeMethod(
            m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }
    QByteArray request() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_request;
    }

private:
    void readRequest(QTcpSocket *socket, const Parts &parts, bool keepOpen)
    {
        {
            const QMutexLocker lock(&m_mutex);
            m_request += socket->readAll();
            if (!m_request.endsWith("\r\n\r\n"))
                return;
        }
        int at = 0;
        for (const TPart &part : parts) {
            at += part.delayMs;
            QTimer::singleShot(at, socket, [socket, bytes = part.bytes] {
                socket->write(bytes);
                socket->flush();
            });
        }
        if (!keepOpen)
            QTimer::singleShot(at, socket, [socket] { socket->disconnectFromHost(); });
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QByteArray m_request;
};

// The text of the failure; lost tells whether it came after the request went out (EErpAnswerLost).
QString failureOf(TErpHttpClient &client, const QByteArray &target, bool *lost = nullptr)
{
    if (lost)
        *lost = false;
    try {
        client.get(target);
    } catch (const EErpAnswerLost &e) {
        if (lost)
            *lost = true;
        return e.message();
    } catch (const EAppError &e) {
        return e.message();
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Parts)

class TestErpHttpClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<TCurlGlobal> m_curl;

private slots:
    void initTestCase();
    void sendsTheTargetByteForByte();
    void urlAuthority_data();
    void urlAuthority();
    void ipv6HostInBrackets();
    void answers_data();
    void answers();
    void failures_data();
    void failures();
    void refusedConnection();
    void timeOut();
};

// Without libcurl's global set-up made at the start nothing is sent: made lazily in the middle of
// a run it would race the other threads. (A test program makes it here, the program in main().)
void TestErpHttpClient::initTestCase()
{
    QVERIFY(!TCurlGlobal::ready());
    TScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}});
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    QVERIFY2(failureOf(client, "/x").contains(QStringLiteral("没有在程序启动时初始化")), "sent without the set-up");
    QCOMPARE(server.request(), QByteArray());
    m_curl = std::make_unique<TCurlGlobal>();
    QVERIFY(TCurlGlobal::ready());
}

void TestErpHttpClient::urlAuthority_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("authority");
    QTest::newRow("IPv4") << "192.168.1.5" << QByteArray("192.168.1.5:8082");
    QTest::newRow("host name") << "erp.plant" << QByteArray("erp.plant:8082");
    QTest::newRow("IPv6 in brackets") << "fd00::5" << QByteArray("[fd00::5]:8082");
}

void TestErpHttpClient::urlAuthority()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, authority);
    QCOMPARE(TErpHttpClient::urlAuthority(host, 8082), authority);
}

// An IPv6 address goes into the URL, and so into the Host line, in brackets.
void TestErpHttpClient::ipv6HostInBrackets()
{
    TScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}, false,
                           QHostAddress(QHostAddress::LocalHostIPv6));
    if (server.port() == 0)
        QSKIP("no IPv6 loopback here");
    TErpHttpClient client(QStringLiteral("::1"), server.port(), 5);
    QCOMPARE(client.get("/x").body, QByteArray("ok"));
    QVERIFY2(server.request().contains("\r\nHost: [::1]:" + QByteArray::number(server.port()) + "\r\n"),
             server.request().constData());
}

void TestErpHttpClient::sendsTheTargetByteForByte()
{
    TScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}});
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    const QByteArray target = "/crontab/updatetechparam?tech_id=1&p29=%5F%7E%2F%E7%BA%A2&p320=&p319=100-200,201-300";
    const TErpHttpResponse response = client.get(target);
    QCOMPARE(server.request(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
                                   "\r\nConnection: close\r\n\r\n");
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("ok"));
}

void TestErpHttpClient::answers_data()
{
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("content-length, server keeps the connection")
        << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n{\"status\":\"y\"}", 0}} << true << 200
        << QByteArray("{\"status\":\"y\"}");
    QTest::newRow("in pieces over time") << Parts{{"HTTP/1.1 200 O", 0},
                                                  {"K\r\nContent-Len", 30},
                                                  {"gth: 5\r\n\r\nab", 30},
                                                  {"cde", 30}}
                                         << true << 200 << QByteArray("abcde");
    QTest::newRow("chunked") << Parts{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 0},
                                      {"2\r\nde\r\n0\r\n\r\n", 30}}
                             << true << 200 << QByteArray("abcde");
    QTest::newRow("until the server closes")
        << Parts{{"HTTP/1.1 200 OK\r\n\r\nfirst ", 0}, {"second", 30}} << false << 200 << QByteArray("first second");
    QTest::newRow("as long as an answer may be")
        << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(1048576, 'a'), 0}} << false << 200
        << QByteArray(1048576, 'a');
    QTest::newRow("HTTP 500 is an answer here")
        << Parts{{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad", 0}} << false << 500
        << QByteArray("bad");
}

void TestErpHttpClient::answers()
{
    QFETCH(Parts, parts);
    QFETCH(bool, keepOpen);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TScriptedServer server(parts, keepOpen);
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    QElapsedTimer clock;
    clock.start();
    const TErpHttpResponse response = client.get("/x");
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    // A complete answer ends the wait; the client does not wait for the time-out.
    QVERIFY(clock.elapsed() < 3000);
}

void TestErpHttpClient::failures_data()
{
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<QString>("error");

    QTest::newRow("not HTTP") << Parts{{"<html>更新完成</html>\r\n", 0}} << QStringLiteral("不是 HTTP 应答");
    QTest::newRow("closed early") << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0}}
                                  << QStringLiteral("在应答完整之前关闭了连接");
    QTest::newRow("closed without answer") << Parts{} << QStringLiteral("没有应答就关闭了连接");
    // The ERP answers with a small JSON object: anything over 1 MiB is refused, not kept in memory.
    QTest::newRow("too long, announced")
        << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + QByteArray(1048577, 'a'), 0}}
        << QStringLiteral("的应答太长（超过 1048576 字节）");
    QTest::newRow("too long, unannounced")
        << Parts{{"HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1048576, 'a'), 0}, {"b", 30}}
        << QStringLiteral("的应答太长（超过 1048576 字节）");
    QTest::newRow("too long, chunked") << Parts{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" +
                                                     QByteArray(1048576, 'a') + "\r\n",
                                                 0},
                                                {"1\r\nb\r\n0\r\n\r\n", 30}}
                                       << QStringLiteral("的应答太长（超过 1048576 字节）");
}

void TestErpHttpClient::failures()
{
    QFETCH(Parts, parts);
    QFETCH(QString, error);

    TScriptedServer server(parts);
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    bool lost = false;
    const QString failure = failureOf(client, "/x", &lost);
    QVERIFY2(failure.contains(error), qPrintable(failure));
    // Each came after the request had gone out: the ERP may have carried it out.
    QVERIFY(lost);
}

void TestErpHttpClient::refusedConnection()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TErpHttpClient client(QStringLiteral("127.0.0.1"), port, 5);
    bool lost = true;
    const QString failure = failureOf(client, "/x", &lost);
    QVERIFY2(failure.contains(QStringLiteral("连接被拒绝")), qPrintable(failure));
    QVERIFY(!lost); // nothing went out
    QVERIFY2(failure.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(failure));
}

void TestErpHttpClient::timeOut()
{
    TScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 0}}, true); // three bytes never come
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 1);
    QElapsedTimer clock;
    clock.start();
    bool lost = false;
    const QString failure = failureOf(client, "/x", &lost);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(lost);
    QVERIFY2(failure.contains(QStringLiteral("在 1 秒内没有应答")), qPrintable(failure));
    // The request went out: the ERP may have applied it, and the user is told to look first.
    QVERIFY2(failure.startsWith(QStringLiteral("ERP 在 1 秒内没有回答：工艺单可能已经更新，请刷新后核对\n")),
             qPrintable(failure));
    QVERIFY2(elapsed >= 900 && elapsed < 3000, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(TestErpHttpClient)
#include "tst_erp_http_client.moc"
