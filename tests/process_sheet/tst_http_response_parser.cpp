/*
 * Checks an incremental HTTP response parser against literal byte strings, with no socket
 * involved. The two table-driven tests pass each row through parse(), which cuts the response into
 * pieces, feeds them in order and may then signal the end of the connection. One table holds
 * responses that must complete with a given status and body, the other those that must fail with a
 * given error text. A separate test drives the parser by hand to see the state between two feeds.
 */
#include "process_sheet/http_response_parser.h"

#include <QTest>

namespace {

// Feeds the response in pieces of the given size (0: all at once), then ends the connection
// when closeAtEnd is set.
THttpResponseParser parse(const QByteArray &response, int pieceSize, bool closeAtEnd)
{
    THttpResponseParser parser;
    if (pieceSize <= 0) {
        parser.feed(response);
    } else {
        // The last piece may be shorter than pieceSize. An empty response is fed once as empty
        // bytes when pieceSize is 0, and not at all otherwise.
        for (qsizetype i = 0; i < response.size() && !parser.failed(); i += pieceSize)
            parser.feed(response.mid(i, pieceSize));
    }
    // After a failure finish() is skipped, so error() still holds what feed() reported.
    if (closeAtEnd && !parser.failed())
        parser.finish();
    return parser;
}

} // namespace

class TestHttpResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void complete_data();
    void complete();
    void needsMore();
    void broken_data();
    void broken();
};

void TestHttpResponseParser::complete_data()
{
    QTest::addColumn<QByteArray>("response");
    // False means the parser must see the end of the response from the bytes alone, since finish()
    // is not called.
    QTest::addColumn<bool>("closeAtEnd");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // The body is 14 bytes of JSON plus CR and LF, which makes 16: the line end belongs to the
    // body.
    QTest::newRow("content-length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"status\":\"y\"}\r\n")
                                    << false << 200 << QByteArray("{\"status\":\"y\"}\r\n");
    // parse() goes on feeding after the response is complete, so in one-byte pieces "EXTRA"
    // reaches a finished parser and must leave the body at "ok".
    QTest::newRow("bytes after the body are not read")
        << QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nokEXTRA") << false << 200 << QByteArray("ok");
    // The chunks carry 5 and 9 bytes, joined to a body of 14; the extension after the semicolon
    // and the trailer stay out of it.
    QTest::newRow("chunked with extension and trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\n{\"sta\r\n"
                      "9\r\ntus\":\"y\"}\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << 200 << QByteArray("{\"status\":\"y\"}");
    // With neither a length nor chunks, only finish() can complete this body.
    QTest::newRow("until the connection ends") << QByteArray("HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody without length")
                                               << true << 200 << QByteArray("body without length");
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false << 200
                                     << QByteArray("ok");
    QTest::newRow("status other than 200 with body")
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nfail") << false << 500
        << QByteArray("fail");
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n") << false << 404
                                      << QByteArray();
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204 << QByteArray();
    // The 100 head is passed over, and status and body come from the 200 that follows.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ny") << false << 200
        << QByteArray("y");
    QTest::newRow("encoded body kept as sent") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n%7B%7D")
                                               << false << 200 << QByteArray("%7B%7D");
}

void TestHttpResponseParser::complete()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, closeAtEnd);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    // Whole, and one byte at a time: the framing must not depend on how the bytes arrive.
    for (const int piece : {0, 1, 3}) {
        const THttpResponseParser parser = parse(response, piece, closeAtEnd);
        QVERIFY2(parser.isComplete(), qPrintable(QStringLiteral("piece %1: %2").arg(piece).arg(parser.error())));
        QCOMPARE(parser.status(), status);
        QCOMPARE(parser.body(), body);
    }
}

void TestHttpResponseParser::needsMore()
{
    THttpResponseParser parser;
    // True from feed() means no error so far, not completion: 5 of 10 body bytes have arrived.
    QVERIFY(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"));
    QVERIFY(!parser.isComplete());
    QVERIFY(parser.feed("67890"));
    QVERIFY(parser.isComplete());
    // The lookup ignores the case of the header name.
    QCOMPARE(parser.header("content-LENGTH"), QByteArray("10"));
    QCOMPARE(parser.reason(), QByteArray("OK"));
}

void TestHttpResponseParser::broken_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("error");

    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << QStringLiteral("不是 HTTP 应答");
    QTest::newRow("HTML without status line") << QByteArray("<html>更新完成</html>\n") << QStringLiteral("不是 HTTP 应答");
    QTest::newRow("closed early") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                                  << QStringLiteral("在应答完整之前关闭了连接");
    QTest::newRow("closed in the headers") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le")
                                           << QStringLiteral("在应答完整之前关闭了连接");
    QTest::newRow("closed without answer") << QByteArray() << QStringLiteral("没有应答就关闭了连接");
    // Chunk sizes are hexadecimal: 10 announces 16 bytes, and 3 arrive.
    QTest::newRow("closed inside a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc")
        << QStringLiteral("在应答完整之前关闭了连接");
    QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                    << QStringLiteral("分块长度无效");
    QTest::newRow("bad content-length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n")
                                        << QStringLiteral("Content-Length 无效");
    QTest::newRow("two content-lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                         << QStringLiteral("Content-Length 无效");
    QTest::newRow("header without colon") << QByteArray("HTTP/1.1 200 OK\r\nbroken\r\n\r\n")
                                          << QStringLiteral("头部无效");
    // No line end ever comes, so the length alone must cause the failure.
    QTest::newRow("endless status line") << QByteArray(10000, 'x') << QStringLiteral("过长");
}

void TestHttpResponseParser::broken()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, error);

    for (const int piece : {0, 1}) {
        // The connection is always ended here, because the "closed" rows fail only at finish().
        THttpResponseParser parser = parse(response, piece, true);
        QVERIFY(!parser.isComplete());
        QVERIFY(parser.failed());
        QVERIFY2(parser.error().contains(error), qPrintable(parser.error()));
        // Finishing a parser that has already failed must report failure again.
        QVERIFY(!parser.finish());
    }
}

QTEST_APPLESS_MAIN(TestHttpResponseParser)
#include "tst_http_response_parser.moc"
