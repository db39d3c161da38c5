// The ERP HTTP client against a scripted local server: the exact request bytes, the framings of
// the answer, the failures, the time-out, and the window that keeps painting but takes no input.
#include "database/erp_http_client.h"
#include "base/app_error.h"
#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// Answers each connection from a script: after the request has arrived, each part is written
// after its delay; then the connection is closed unless keepOpen is set.
class TScriptedServer : public QObject
{
public:
    // One write to the socket. The delay counts from the previous part, not from the request: the
    // four parts of "in pieces over time" with delays 0, 30, 30 and 30 go out 0, 30, 60 and 90 ms
    // after the request.
    struct Part
    {
        QByteArray bytes;
        int delayMs = 0;
    };

    // A test fills these in before it calls the client; they are read only when the end of a
    // request has been seen.
    QList<Part> parts;
    bool keepOpen = false;
    // Appended to and never cleared, so it equals the bytes of one request only as long as the
    // server gets a single one.
    QByteArray request;

    // Port 0 lets the system pick a free port, so tests cannot clash over a fixed number; port()
    // tells the client which one it was.
    TScriptedServer()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        // The server lives in the test's own thread and has no loop of its own. It can accept and
        // answer only because get() lets events run while it waits.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, hence the loop.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        });
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    void readRequest(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so the end is looked for in everything collected so far.
        // A GET has no body: the blank line after the headers ends it.
        request += socket->readAll();
        if (!request.endsWith("\r\n\r\n"))
            return;
        // Running sum of the delays. With no parts it stays 0 and the connection is closed at
        // once, which is how "closed without answer" is made.
        int at = 0;
        for (const Part &part : std::as_const(parts)) {
            at += part.delayMs;
            // The socket is the timer's context, so a write still due is dropped when the socket
            // is destroyed. The bytes are captured by value and do not depend on the list any
            // more.
            QTimer::singleShot(at, socket, [socket, bytes = part.bytes] {
                socket->write(bytes);
                socket->flush();
            });
        }
        // Set up after the last write and with the same delay. disconnectFromHost() first sends
        // what is still buffered, so a body of 1 MiB is not cut off by the close.
        if (!keepOpen)
            QTimer::singleShot(at, socket, [socket] { socket->disconnectFromHost(); });
    }

    // Owns the accepted sockets as their parent: they go when the server goes, and the timers
    // bound to them as well.
    QTcpServer m_server;
};

using Parts = QList<TScriptedServer::Part>;

// Counts the paint events that really reach the widget, the evidence that the window was repainted
// during a request.
class TPaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// Gives the message of the EAppError that get() throws, or a null string when the request
// succeeds. A caller that looks for an expected text in it therefore fails on an unexpected
// success too.
QString failureOf(TErpHttpClient &client, const QByteArray &target)
{
    try {
        client.get(target);
    } catch (const EAppError &e) {
        return e.message();
    }
    return {};
}

} // namespace

// Lets a script of parts travel as a column of test data. The macro specializes a Qt template and
// so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Parts)

class TestErpHttpClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<TCurlGlobal> m_curl;

private slots:
    // Qt Test runs this before the other slots, and they depend on the TCurlGlobal it leaves in
    // m_curl.
    void initTestCase();
    void sendsTheTargetByteForByte();
    void ipv6HostInBrackets();
    void answers_data();
    void answers();
    void failures_data();
    void failures();
    void refusedConnection();
    void timeOut();
    void keepsPaintingButTakesNoInput();
    void aBoxOpenedWhileWaitingCanBeAnswered();
};

// Without libcurl's global set-up made at the start nothing is sent: made lazily in the middle of
// a run it would race the other threads. (A test program makes it here, the program in main().)
void TestErpHttpClient::initTestCase()
{
    // If the set-up had already been made elsewhere, the refusal below would prove nothing.
    QVERIFY(!TCurlGlobal::ready());
    TScriptedServer server;
    // A complete, valid answer is ready, so the failure can only come from the client's own check.
    server.parts = {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}};
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    QVERIFY2(failureOf(client, "/x").contains(QStringLiteral("没有在程序启动时初始化")), "sent without the set-up");
    QCOMPARE(server.request, QByteArray());
    // Kept in a member, not in a local, so that it outlives this slot and serves the tests that
    // follow.
    m_curl = std::make_unique<TCurlGlobal>();
    QVERIFY(TCurlGlobal::ready());
}

void TestErpHttpClient::sendsTheTargetByteForByte()
{
    TScriptedServer server;
    server.parts = {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}};
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    // Chosen to show any re-encoding: %5F and %7E stand for "_" and "~", which a normalizing
    // client would write plainly, p320 has an empty value, and the commas are not escaped.
    const QByteArray target = "/crontab/updatetechparam?tech_id=1&p29=%5F%7E%2F%E7%BA%A2&p320=&p319=100-200,201-300";
    const TErpHttpResponse response = client.get(target);
    // The whole request is compared, not just its first line. One more header, such as the Accept
    // line libcurl adds by default, would fail here.
    QCOMPARE(server.request, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
                                 "\r\nConnection: close\r\n\r\n");
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("ok"));
}

// An IPv6 address goes into the URL, and so into the Host line, in brackets.
void TestErpHttpClient::ipv6HostInBrackets()
{
    // TScriptedServer listens on the IPv4 loopback only, so this test brings a small server of its
    // own.
    QTcpServer v6;
    if (!v6.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    QByteArray request;
    connect(&v6, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = v6.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&request, socket] {
            request += socket->readAll();
            if (request.endsWith("\r\n\r\n")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                socket->disconnectFromHost();
            }
        });
    });
    // The address is given bare; the brackets are the client's work. Without them the colon before
    // the port could not be told from those of the address.
    TErpHttpClient client(QStringLiteral("::1"), v6.serverPort(), 5);
    QCOMPARE(client.get("/x").body, QByteArray("ok"));
    QVERIFY2(request.contains("\r\nHost: [::1]:" + QByteArray::number(v6.serverPort()) + "\r\n"), request.constData());
}

// Rows with keepOpen set prove that the client finds the end of the body by itself, from the
// length or the last chunk, since no close ever tells it.
void TestErpHttpClient::answers_data()
{
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("content-length, server keeps the connection")
        << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n{\"status\":\"y\"}", 0}} << true << 200
        << QByteArray("{\"status\":\"y\"}");
    // The cuts fall inside the status line, inside a header name and inside the body, so nothing
    // may be parsed before it is complete.
    QTest::newRow("in pieces over time") << Parts{{"HTTP/1.1 200 O", 0},
                                                  {"K\r\nContent-Len", 30},
                                                  {"gth: 5\r\n\r\nab", 30},
                                                  {"cde", 30}}
                                         << true << 200 << QByteArray("abcde");
    // Chunks of 3 and 2 bytes; the chunk of size 0 ends the answer. The sizes must not turn up in
    // the body.
    QTest::newRow("chunked") << Parts{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 0},
                                      {"2\r\nde\r\n0\r\n\r\n", 30}}
                             << true << 200 << QByteArray("abcde");
    // With neither a length nor chunks, only the close marks the end, so keepOpen has to be false
    // here.
    QTest::newRow("until the server closes")
        << Parts{{"HTTP/1.1 200 OK\r\n\r\nfirst ", 0}, {"second", 30}} << false << 200 << QByteArray("first second");
    // 1048576 bytes is exactly the limit and still accepted; the failures below begin one byte
    // above it.
    QTest::newRow("as long as an answer may be")
        << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(1048576, 'a'), 0}} << false << 200
        << QByteArray(1048576, 'a');
    // get() does not throw for an error status: the caller gets 500 together with the body and has
    // to look at the status.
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

    TScriptedServer server;
    server.parts = parts;
    server.keepOpen = keepOpen;
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    QElapsedTimer clock;
    clock.start();
    const TErpHttpResponse response = client.get("/x");
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    // A complete answer ends the wait; the client does not wait for the time-out.
    QVERIFY(clock.elapsed() < 3000);
}

// No row sets keepOpen, so the server closes after its last part. The error column holds a piece
// of the expected message, not the whole of it.
void TestErpHttpClient::failures_data()
{
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<QString>("error");

    QTest::newRow("not HTTP") << Parts{{"<html>更新完成</html>\r\n", 0}} << QStringLiteral("不是 HTTP 应答");
    // Ten bytes are announced, three come, then the connection closes: the short body must not
    // pass as an answer.
    QTest::newRow("closed early") << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0}}
                                  << QStringLiteral("在应答完整之前关闭了连接");
    QTest::newRow("closed without answer") << Parts{} << QStringLiteral("没有应答就关闭了连接");
    // The ERP answers with a small JSON object: anything over 1 MiB is refused, not kept in memory.
    QTest::newRow("too long, announced")
        << Parts{{"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + QByteArray(1048577, 'a'), 0}}
        << QStringLiteral("的应答太长（超过 1048576 字节）");
    // No header gives the size away. The first part fills the limit exactly and one more byte
    // follows 30 ms later, so the limit has to hold while the body grows.
    QTest::newRow("too long, unannounced")
        << Parts{{"HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1048576, 'a'), 0}, {"b", 30}}
        << QStringLiteral("的应答太长（超过 1048576 字节）");
    // Chunk sizes are hexadecimal: 100000 is 1048576 bytes, the whole limit, and the second chunk
    // goes one byte over it.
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

    TScriptedServer server;
    server.parts = parts;
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);
    const QString failure = failureOf(client, "/x");
    QVERIFY2(failure.contains(error), qPrintable(failure));
}

void TestErpHttpClient::refusedConnection()
{
    quint16 port = 0;
    {
        // Listening for a moment yields a port that was free just now; the end of the block closes
        // it again, so the connection finds nobody there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TErpHttpClient client(QStringLiteral("127.0.0.1"), port, 5);
    const QString failure = failureOf(client, "/x");
    QVERIFY2(failure.contains(QStringLiteral("连接被拒绝")), qPrintable(failure));
    // The message must also name the host and port that were tried.
    QVERIFY2(failure.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(failure));
}

void TestErpHttpClient::timeOut()
{
    TScriptedServer server;
    server.parts = {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 0}};
    server.keepOpen = true; // three bytes never come
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 1);
    QElapsedTimer clock;
    clock.start();
    const QString failure = failureOf(client, "/x");
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(failure.contains(QStringLiteral("在 1 秒内没有应答")), qPrintable(failure));
    // Bounds on both sides: the client must really wait out its one second, with 100 ms allowed
    // for timer tolerance, and must not hang much longer.
    QVERIFY2(elapsed >= 900 && elapsed < 3000, qPrintable(QString::number(elapsed)));
}

// The answer is held back for 400 ms. Meanwhile a ticker asks for repaints every 20 ms, and after
// 100 ms a key and a click are sent, so both fall well inside the wait.
void TestErpHttpClient::keepsPaintingButTakesNoInput()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *edit = new QLineEdit(&window);
    auto *canvas = new TPaintCounter;
    canvas->setMinimumSize(50, 50);
    layout->addWidget(edit);
    layout->addWidget(canvas);
    window.show();
    // Key events sent to the window go to its focus widget, so the window must be active and the
    // edit focused before anything is typed.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // The window-system path of a real key press: it reaches the focused edit when nobody waits.
    QTest::keyClick(window.windowHandle(), Qt::Key_A);
    QCOMPARE(edit->text(), QStringLiteral("a"));
    // Empties the edit again, so that any text found later can only come from the key sent during
    // the wait.
    edit->clear();

    TScriptedServer server;
    server.parts = {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 400}};
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 5);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    // update() only schedules a repaint; the paint count rises only if the event loop delivers the
    // paint event while get() is waiting.
    connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        canvas->update();
    });
    QTimer::singleShot(100, &window, [&] {
        QTest::keyClick(window.windowHandle(), Qt::Key_B);
        // The edit is a direct child of the window, so its geometry is already in the window
        // coordinates that the click needs.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, edit->geometry().center());
    });
    // Taken after the window has been shown and focused, so those first paints do not count.
    const int paintsBefore = canvas->paints;
    ticker.start();
    // Declared outside the block so that it outlives the TBusyWindow, which must be gone before
    // the input checks below.
    TErpHttpResponse response;
    {
        const TBusyWindow busy(&window); // what the page does around the request
        response = client.get("/x");
    }
    ticker.stop();

    QCOMPARE(response.body, QByteArray("ok"));
    // 400 ms would hold about 20 ticks; asking for 5 leaves room for a slow machine.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY2(canvas->paints > paintsBefore, "the window did not repaint while waiting");
    QCOMPARE(edit->text(), QString()); // the key typed while waiting was dropped
    QCoreApplication::processEvents();
    QCOMPARE(edit->text(), QString()); // and does not arrive later either

    // Input works again once the request is over.
    QTest::keyClick(window.windowHandle(), Qt::Key_C);
    QCOMPARE(edit->text(), QStringLiteral("c"));
}

// An error box raised by a timer while the request waits (the keep-alive's failing "SELECT 1") is
// answered with a real key press, and the request then completes.
void TestErpHttpClient::aBoxOpenedWhileWaitingCanBeAnswered()
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    setDialogParent(&window); // as in the program: boxes belong to the main window
    // Resets the dialog parent even when a QVERIFY leaves the function early. It is declared after
    // the window and so runs before the window is destroyed, leaving no pointer to a dead widget.
    const auto unparent = qScopeGuard([] { setDialogParent(nullptr); });

    TScriptedServer server;
    // The answer comes after 300 ms and the box after 50 ms, so the box opens while the request is
    // still waiting.
    server.parts = {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 300}};
    TErpHttpClient client(QStringLiteral("127.0.0.1"), server.port(), 10);

    bool reported = false;
    bool answered = false;
    QTimer::singleShot(50, &window, [&] {
        ReportError(QStringLiteral("保持连接失败")); // modal: returns once the box is answered
        reported = true;
    });
    // Polls, because ReportError() blocks its caller inside the box and the key has to come from
    // another event.
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, &answer, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Return presses the default button. "answered" says only that the key was sent;
        // "reported" says that the box closed and ReportError() returned.
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        answered = true;
    });
    answer.start();
    QElapsedTimer clock;
    clock.start();
    TErpHttpResponse response;
    {
        const TBusyWindow busy(&window);
        response = client.get("/x");
    }
    answer.stop();
    QVERIFY(answered);
    QVERIFY(reported);
    QCOMPARE(response.body, QByteArray("ok"));
    // Half the client's time-out of 10 seconds, so a request that was stuck behind the box until
    // then would fail.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// Makes a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestErpHttpClient)
#include "tst_erp_http_client.moc"
