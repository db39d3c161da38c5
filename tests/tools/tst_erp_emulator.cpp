// The emulator's own parts that need no database: raw query handling, fault modes, the HTTP
// server's byte-exact target, and the endpoint's refusals. The database path is exercised by
// tools/erp/selftest.sh against a private server.
#include "tools/emulator/emulator_options.h"
#include "tools/emulator/erp_endpoint.h"
#include "tools/emulator/fault_mode.h"
#include "tools/emulator/mini_http_server.h"
#include "tools/emulator/raw_query.h"
#include "tools/emulator/tech_param_store.h"

#include "base/app_error.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One answer as the client side saw it. The defaults stand for "nothing usable arrived": status 0
// is no HTTP status, so a failed connection or a cut-off head fails any comparison with 200 or
// 400.
struct Reply
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Splits at the first blank line, so a body that holds blank lines itself stays whole. The head is
// kept without its closing CRLF pair, which means the last header line has no line end: a check
// that includes "\r\n" only matches a header that another one follows.
Reply parseReply(const QByteArray &raw)
{
    Reply reply;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    reply.head = raw.left(end);
    reply.body = raw.mid(end + 4);
    // "HTTP/1.1 400 Bad Request" splits into four words, and the second is the code. Blanks in the
    // reason phrase only add words behind it.
    const QList<QByteArray> statusLine = reply.head.left(reply.head.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine.at(1).toInt();
    return reply;
}

// Sends raw bytes (in pieces, to exercise buffering) and reads until the server closes.
Reply exchange(quint16 port, const QList<QByteArray> &pieces)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    // The flush and the short wait after each piece make it likely that the server sees separate
    // reads. The wait also runs the event loop, which a server living in this same thread needs in
    // order to accept and read at all.
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        QTest::qWait(20);
    }
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    // The end of the answer is taken from the server closing the connection, not from
    // Content-Length. If it never closes, the loop gives up after 10 s and whatever came so far is
    // parsed.
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 10000) {
        QTest::qWait(10);
        raw += socket.readAll();
    }
    // Bytes that arrive together with the close are still in the socket's buffer when the loop
    // ends, so they are fetched here.
    raw += socket.readAll();
    return parseReply(raw);
}

// A body that is not a JSON object gives an empty object. Its values then read as empty strings,
// so the comparison in the test fails instead of the parsing.
QJsonObject jsonOf(const QByteArray &body) { return QJsonDocument::fromJson(body).object(); }

const QByteArray FullQuery = "tech_id=7&p29=A12%E7%BA%A2&p320=20&p299=%2F&p321=&p319=100-200%2C201-300";

} // namespace

// Qt Test runs each private slot as a test and calls it once for every row of the slot with the
// same name plus "_data". The tests share no members: each one builds the server, store or
// endpoint it needs, so they can run alone or in another order.
class TestErpEmulator : public QObject
{
    Q_OBJECT

private slots:
    void percentDecode_data();
    void percentDecode();
    void parseQuery();
    void encodeAllRoundTrip();
    void faultModeParse_data();
    void faultModeParse();
    void serverPassesTargetUnchanged();
    void serverRefusesBadRequestLine();
    void delayedAnswerDoesNotBlockOthers();
    void endpointRefusals_data();
    void endpointRefusals();
    void endpointRecordsLastRequest();
    void endpointRefusesOneSheet();
    void endpointFaultShapes_data();
    void endpointFaultShapes();
    void portOption_data();
    void portOption();
};

// Decoding works on bytes, not on text, and is lenient: an escape that is not '%' with two hex
// digits comes out as it went in.
void TestErpEmulator::percentDecode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("slash") << QByteArray("%2F") << QByteArray("/");
    QTest::newRow("mixed case hex") << QByteArray("%e7%BA%a2") << QByteArray("\xe7\xba\xa2");
    QTest::newRow("plus stays plus") << QByteArray("a+b") << QByteArray("a+b");
    // Decoding is a single pass: "%25" becomes '%', and the "41" behind it stays text. A second
    // pass would wrongly turn the result into "A".
    QTest::newRow("encoded percent") << QByteArray("%2541") << QByteArray("%41");
    QTest::newRow("bad hex kept") << QByteArray("%zz1") << QByteArray("%zz1");
    QTest::newRow("one digit at end kept") << QByteArray("x%4") << QByteArray("x%4");
    QTest::newRow("lone percent at end") << QByteArray("%") << QByteArray("%");
    // The length is given because the constructor would otherwise stop at the NUL and expect just
    // "a".
    QTest::newRow("nul byte") << QByteArray("a%00b") << QByteArray("a\0b", 3);
    QTest::newRow("ranges") << QByteArray("100-200,201-300") << QByteArray("100-200,201-300");
}

void TestErpEmulator::percentDecode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(RawQuery::percentDecode(input), expected);
}

void TestErpEmulator::parseQuery()
{
    // One string holds the awkward cases: an empty value, a key without '=', an encoded key and
    // value, a second '=' in a value, an empty part between two '&', and a repeated key.
    const RawQuery q = RawQuery::parse("tech_id=5&p29=%2F&p320=&flag&a%3Db=c%26d&x=1=2&&p29=B07");
    QVERIFY(q.contains("tech_id"));
    QVERIFY(q.contains("p320"));
    QVERIFY(q.contains("flag"));
    QVERIFY(!q.contains("p321"));
    QCOMPARE(q.value("tech_id"), QByteArray("5"));
    // An empty and an absent value compare equal here, so only contains() can tell "p320=" from a
    // query without p320. The endpoint's "missing parameter" refusals depend on that difference.
    QCOMPARE(q.value("p320"), QByteArray());
    QCOMPARE(q.value("flag"), QByteArray());
    // '=' and '&' only split when they arrive unencoded.
    QCOMPARE(q.value("a=b"), QByteArray("c&d"));
    // Only the first '=' separates key and value.
    QCOMPARE(q.value("x"), QByteArray("1=2"));
    // The last occurrence wins.
    QCOMPARE(q.value("p29"), QByteArray("B07"));
    // Eight parts lie between the '&' signs. The empty one is dropped, while both p29 entries are
    // kept, which leaves 7 even though value() returns just one of the two.
    QCOMPARE(q.items().size(), 7);
    QVERIFY(RawQuery::parse("").items().isEmpty());
}

void TestErpEmulator::encodeAllRoundTrip()
{
    const QByteArray body = QByteArray("{\"status\":\"y\",\"error\":\"纸管\"}");
    const QByteArray encoded = RawQuery::percentEncodeAll(body);
    // Plain letters are encoded as well: '{', '"' and 's' become %7B, %22 and %73. Every byte
    // therefore takes exactly three characters, and the 31 bytes of this body, six of them for the
    // two Chinese characters, become 93.
    QCOMPARE(encoded.left(9), QByteArray("%7B%22%73"));
    QCOMPARE(encoded.size(), body.size() * 3);
    QCOMPARE(RawQuery::percentDecode(encoded), body);
}

void TestErpEmulator::faultModeParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("delay");
    // Whether the update is still carried out under this mode. It separates a failure before the
    // work (http502) from one where the work was done but the caller is not told so
    // (http502-applied).
    QTest::addColumn<bool>("applies");
    QTest::newRow("empty") << "" << true << int(FaultMode::Kind::None) << 0 << true;
    QTest::newRow("none") << "none" << true << int(FaultMode::Kind::None) << 0 << true;
    QTest::newRow("delay") << "delay:1500" << true << int(FaultMode::Kind::Delay) << 1500 << true;
    // In rows that must be refused the last three columns are fillers, as the test returns before
    // it compares them.
    QTest::newRow("delay negative") << "delay:-1" << false << 0 << 0 << false;
    QTest::newRow("delay text") << "delay:soon" << false << 0 << 0 << false;
    QTest::newRow("http500") << "http500" << true << int(FaultMode::Kind::Http500) << 0 << false;
    QTest::newRow("http502") << "http502" << true << int(FaultMode::Kind::Http502) << 0 << false;
    QTest::newRow("http502-applied") << "http502-applied" << true << int(FaultMode::Kind::Http502Applied) << 0 << true;
    QTest::newRow("http404") << "http404" << true << int(FaultMode::Kind::Http404) << 0 << false;
    QTest::newRow("cut-applied") << "cut-applied" << true << int(FaultMode::Kind::CutApplied) << 0 << true;
    QTest::newRow("hold") << "hold" << true << int(FaultMode::Kind::Hold) << 0 << true;
    QTest::newRow("notjson") << "notjson" << true << int(FaultMode::Kind::NotJson) << 0 << true;
    QTest::newRow("encoded") << "encoded" << true << int(FaultMode::Kind::Encoded) << 0 << true;
    QTest::newRow("status-Y") << "status-Y" << true << int(FaultMode::Kind::StatusUpperY) << 0 << true;
    // Mode names are case-sensitive: "status-Y" above is valid, this one is not.
    QTest::newRow("status-y is not a mode") << "status-y" << false << 0 << 0 << false;
    QTest::newRow("status-true") << "status-true" << true << int(FaultMode::Kind::StatusTrue) << 0 << true;
    // The mode refuses one sheet only, so in general updates are still applied.
    QTest::newRow("fail-tech") << "fail-tech:42" << true << int(FaultMode::Kind::FailTech) << 0 << true;
    QTest::newRow("fail-tech without id") << "fail-tech:" << false << 0 << 0 << false;
    QTest::newRow("fail-tech text") << "fail-tech:x" << false << 0 << 0 << false;
    QTest::newRow("unknown") << "slow" << false << 0 << 0 << false;
}

void TestErpEmulator::faultModeParse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, kind);
    QFETCH(int, delay);
    QFETCH(bool, applies);
    const std::optional<FaultMode> mode = FaultMode::parse(text);
    QCOMPARE(mode.has_value(), valid);
    // A refused text leaves the optional empty, so nothing below may be read from it.
    if (!valid)
        return;
    QCOMPARE(int(mode->kind()), kind);
    QCOMPARE(mode->delayMs(), delay);
    QCOMPARE(mode->appliesUpdate(), applies);
    // name() has to give a text that parse() accepts again. For "fail-tech:42" the id must survive
    // as well, which the next line compares.
    QCOMPARE(FaultMode::parse(mode->name())->kind(), mode->kind());
    QCOMPARE(FaultMode::parse(mode->name())->failTechId(), mode->failTechId());
}

void TestErpEmulator::serverPassesTargetUnchanged()
{
    // The handler fills these by reference while exchange() runs the event loop, so they may be
    // read as soon as exchange() has returned.
    QByteArray seenMethod, seenTarget;
    MiniHttpServer server([&](const QByteArray &method, const QByteArray &target) {
        seenMethod = method;
        seenTarget = target;
        return HttpAnswer{200, "text/plain", "pong", 0};
    });
    // Port 0 lets the system choose a free port, so parallel runs do not collide; serverPort()
    // then tells which one it was.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Encodings that QUrl would normalise: %5F, %7e, lower-case hex, a raw '~'.
    const QByteArray target = "/crontab/updatetechparam?p29=%5F%7e~%2f%e7%BA%A2&p319=1-2%2C3-4";
    // The cuts fall inside the path (after "/crontab/updatetechp") and inside the header name
    // "Host". The server must collect bytes until the blank line before it reads the request line.
    const Reply reply =
        exchange(server.serverPort(), {"GET " + target.left(20), target.mid(20) + " HTTP/1.1\r\nHo", "st: x\r\n\r\n"});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("pong"));
    QVERIFY(reply.head.contains("Content-Type: text/plain\r\n"));
    QVERIFY(reply.head.contains("Content-Length: 4"));
    QCOMPARE(seenMethod, QByteArray("GET"));
    QCOMPARE(seenTarget, target);

    // The absolute form, as sent to a proxy: scheme, host and port are taken off, but the rest
    // stays byte for byte, with %2F still encoded.
    exchange(server.serverPort(), {"GET http://127.0.0.1:8082/crontab/updatetechparam?a=%2F HTTP/1.1\r\n\r\n"});
    QCOMPARE(seenTarget, QByteArray("/crontab/updatetechparam?a=%2F"));
}

void TestErpEmulator::serverRefusesBadRequestLine()
{
    int calls = 0;
    MiniHttpServer server([&](const QByteArray &, const QByteArray &) {
        ++calls;
        return HttpAnswer{};
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The first request has no target, and the second has four words instead of three because of
    // the raw blank. Both are answered by the server itself, without calling the handler.
    QCOMPARE(exchange(server.serverPort(), {"HELLO\r\n\r\n"}).status, 400);
    QCOMPARE(exchange(server.serverPort(), {"GET /a b HTTP/1.1\r\n\r\n"}).status, 400);
    QCOMPARE(calls, 0);
}

void TestErpEmulator::delayedAnswerDoesNotBlockOthers()
{
    MiniHttpServer server([](const QByteArray &, const QByteArray &target) {
        // The last field is the delay in milliseconds. The target is echoed as the body, so each
        // client can prove that it got its own answer.
        return HttpAnswer{200, "text/plain", target, target.contains("slow") ? 1500 : 0};
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /slow HTTP/1.1\r\n\r\n");
    QElapsedTimer timer;
    timer.start();
    // write() may only fill the socket's buffer. Running the event loop sends the slow request and
    // lets the server take it up before the fast one is made; otherwise the order would not be
    // certain.
    QTest::qWait(100);

    const Reply fast = exchange(server.serverPort(), {"GET /fast HTTP/1.1\r\n\r\n"});
    QCOMPARE(fast.body, QByteArray("/fast"));
    // The limit is 100 ms below the delay: a server that slept through the slow request could not
    // answer the fast one before about 1500 ms.
    QVERIFY2(timer.elapsed() < 1400, "the fast request waited for the slow one");
    QCOMPARE(slow.bytesAvailable(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(slow.state() == QAbstractSocket::UnconnectedState, 5000);
    // Also proves that the delay took place at all, with the same 100 ms of tolerance for the
    // timers.
    QVERIFY(timer.elapsed() >= 1400);
    // The received bytes stay readable after the server has closed the connection.
    QCOMPARE(parseReply(slow.readAll()).body, QByteArray("/slow"));
}

// "Missing" means that the key is absent. A key with an empty value passes that check, so an empty
// tech_id is reported as a sheet that does not exist, with nothing after the blank.
void TestErpEmulator::endpointRefusals_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("error");
    QTest::newRow("no query") << QByteArray() << QStringLiteral("缺少参数 tech_id");
    QTest::newRow("p320 missing") << QByteArray("tech_id=1&p29=A&p299=B&p321=&p319=")
                                  << QStringLiteral("缺少参数 p320");
    QTest::newRow("p319 missing") << QByteArray("tech_id=1&p29=A&p320=&p299=B&p321=")
                                  << QStringLiteral("缺少参数 p319");
    QTest::newRow("key case matters") << QByteArray("TECH_ID=1&p29=A&p320=&p299=B&p321=&p319=")
                                      << QStringLiteral("缺少参数 tech_id");
    QTest::newRow("tech_id not a number")
        << QByteArray("tech_id=abc&p29=A&p320=&p299=B&p321=&p319=") << QStringLiteral("工艺单不存在 abc");
    QTest::newRow("tech_id negative") << QByteArray("tech_id=-3&p29=A&p320=&p299=B&p321=&p319=")
                                      << QStringLiteral("工艺单不存在 -3");
    QTest::newRow("tech_id empty") << QByteArray("tech_id=&p29=A&p320=&p299=B&p321=&p319=")
                                   << QStringLiteral("工艺单不存在 ");
    QTest::newRow("tech_id too large") << QByteArray("tech_id=99999999999&p29=A&p320=&p299=B&p321=&p319=")
                                       << QStringLiteral("工艺单不存在 99999999999");
    // The message repeats the decoded text: one blank belongs to the message, the second is the
    // decoded %20. A parser that trims blanks would accept this id as 1.
    QTest::newRow("tech_id with blank") << QByteArray("tech_id=%201&p29=A&p320=&p299=B&p321=&p319=")
                                        << QStringLiteral("工艺单不存在  1");
    // GBK bytes of 红 instead of UTF-8.
    QTest::newRow("not utf-8") << QByteArray("tech_id=1&p29=%BA%EC&p320=&p299=B&p321=&p319=")
                               << QStringLiteral("参数 p29 不是有效的UTF-8");
}

void TestErpEmulator::endpointRefusals()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, error);
    // Never opened: every refusal here must come before the database is asked.
    TechParamStore store({QStringLiteral("127.0.0.1"), 1, {}, {}, {}});
    ErpEndpoint endpoint(store, FaultMode());
    const HttpAnswer answer = endpoint.handle("GET", "/crontab/updatetechparam?" + query);
    // A refusal is still HTTP 200. Callers have to look at "status" in the body to learn that
    // nothing was changed.
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/json"));
    const QJsonObject json = jsonOf(answer.body);
    QCOMPARE(json.value(u"status"_s).toString(), QStringLiteral("n"));
    QCOMPARE(json.value(u"error"_s).toString(), error);
}

void TestErpEmulator::endpointRecordsLastRequest()
{
    TechParamStore store({QStringLiteral("127.0.0.1"), 1, {}, {}, {}});
    ErpEndpoint endpoint(store, FaultMode());
    HttpAnswer last = endpoint.handle("GET", "/_emulator/last-request");
    QCOMPARE(last.status, 200);
    QCOMPARE(last.contentType, QByteArray("text/plain"));
    QCOMPARE(last.body, QByteArray());

    // The query is recorded although this request is refused, and in its raw form, with %5F not
    // decoded. The request to another path that follows must not replace it.
    endpoint.handle("GET", "/crontab/updatetechparam?tech_id=x&p29=%5F&p320=&p299=&p321=&p319=");
    endpoint.handle("GET", "/elsewhere?tech_id=2");
    last = endpoint.handle("GET", "/_emulator/last-request");
    QCOMPARE(last.body, QByteArray("tech_id=x&p29=%5F&p320=&p299=&p321=&p319="));

    QCOMPARE(endpoint.handle("GET", "/elsewhere").status, 404);
    QCOMPARE(endpoint.handle("POST", "/crontab/updatetechparam?tech_id=1").status, 405);
    // Neither the 404, nor the 405 on the right path, nor reading the record itself has changed
    // it.
    QCOMPARE(endpoint.lastQuery(), QByteArray("tech_id=x&p29=%5F&p320=&p299=&p321=&p319="));
}

void TestErpEmulator::endpointRefusesOneSheet()
{
    // Never opened: the refused sheet must be answered before the database is asked, and any other
    // sheet goes on to the database (here the store's own error, as it cannot connect).
    TechParamStore store({QStringLiteral("127.0.0.1"), 1, {}, {}, {}});
    ErpEndpoint endpoint(store, *FaultMode::parse(QStringLiteral("fail-tech:7")));
    const QByteArray rest = "&p29=A08&p320=28&p299=%2F&p321=&p319=";
    const HttpAnswer refused = endpoint.handle("GET", "/crontab/updatetechparam?tech_id=7" + rest);
    QCOMPARE(refused.status, 200);
    QCOMPARE(jsonOf(refused.body).value(QStringLiteral("status")).toString(), QStringLiteral("n"));
    QCOMPARE(jsonOf(refused.body).value(QStringLiteral("error")).toString(),
             QStringLiteral("工艺单 7 正在审核中，不能修改"));

    // 70 begins with 7, so this also shows that the whole id is compared. Only the start of the
    // message is checked, because the rest comes from the failed connection and can differ between
    // systems.
    const HttpAnswer other = endpoint.handle("GET", "/crontab/updatetechparam?tech_id=70" + rest);
    QVERIFY2(jsonOf(other.body).value(QStringLiteral("error")).toString().startsWith(QStringLiteral("数据库错误")),
             other.body.constData());
}

void TestErpEmulator::endpointFaultShapes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delay");
    // The bodies are compared byte for byte. QJsonObject sorts its keys, so the compact text has
    // "error" before "status", whatever the order written here.
    const QByteArray error = QJsonDocument(QJsonObject{{u"status"_s, u"n"_s}, {u"error"_s, u"工艺单不存在 abc"_s}})
                                 .toJson(QJsonDocument::Compact);
    QTest::newRow("none") << "none" << 200 << error << 0;
    // handle() does not wait itself; it passes the 250 ms on in delayMs, and the server holds the
    // answer back.
    QTest::newRow("delay") << "delay:250" << 200 << error << 250;
    QTest::newRow("encoded") << "encoded" << 200 << RawQuery::percentEncodeAll(error) << 0;
    // A refusal stays a refusal: only a success is rewritten to "Y" or true.
    QTest::newRow("status-Y") << "status-Y" << 200 << error << 0;
    QTest::newRow("status-true") << "status-true" << 200 << error << 0;
    QTest::newRow("http500") << "http500" << 500
                             << QByteArray("<html><body><h1>500 Internal Server Error</h1></body></html>\n") << 0;
    // The code stays 200 although the body is no JSON, so a client cannot rely on the HTTP status
    // alone.
    QTest::newRow("notjson") << "notjson" << 200 << QByteArray("<html><body>更新完成</body></html>\n") << 0;
}

void TestErpEmulator::endpointFaultShapes()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delay);
    TechParamStore store({QStringLiteral("127.0.0.1"), 1, {}, {}, {}});
    ErpEndpoint endpoint(store, *FaultMode::parse(mode));
    // tech_id=abc is refused before the database is needed, so every mode can be tried with a
    // store that cannot connect.
    const HttpAnswer answer =
        endpoint.handle("GET", "/crontab/updatetechparam?tech_id=abc&p29=&p320=&p299=&p321=&p319=");
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.delayMs, delay);
}

void TestErpEmulator::portOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("port"); // -1: refused
    QTest::newRow("documented default") << QStringList{} << 8082;
    QTest::newRow("given") << QStringList{u"--port"_s, u"18082"_s} << 18082;
    // 0 is a valid value and asks the system for any free port. This row also covers the form with
    // '='.
    QTest::newRow("any free") << QStringList{u"--port=0"_s} << 0;
    QTest::newRow("not a number") << QStringList{u"--port"_s, u"http"_s} << -1;
    // One above 65535, the largest TCP port; cut to 16 bits it would silently become 0.
    QTest::newRow("too big") << QStringList{u"--port"_s, u"65536"_s} << -1;
}

void TestErpEmulator::portOption()
{
    QFETCH(QStringList, args);
    QFETCH(int, port);
    try {
        // parse() expects the program's name first, as in the arguments of main().
        const EmulatorOptions options = EmulatorOptions::parse(QStringList{u"erp_emulator"_s} + args);
        QCOMPARE(int(options.port), port);
    } catch (const EAppError &e) {
        // Reached only when parse() refuses. In a row that should be accepted the check fails and
        // prints the reason; a refused row that is accepted fails at the comparison above instead.
        QVERIFY2(port < 0, qPrintable(e.message()));
    }
}

// Creates a QCoreApplication, whose event loop the sockets and qWait() need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestErpEmulator)
#include "tst_erp_emulator.moc"
