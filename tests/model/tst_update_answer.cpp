/*
 * Checks how the body of an ERP reply is turned into a verdict, and how the sentences shown after
 * an update are worded. The rows of judge_data feed judge, which passes one body to
 * judgeUpdateAnswer and compares the ok, error and readable fields of the result. The text
 * builders are called directly in messages, without a table. No state is shared between rows or
 * tests. Sentences are compared in full, so a change of wording in the model has to be made here
 * too.
 */
#include "model/percent_encoding.h"
#include "model/update_answer.h"

#include <QTest>

class TestUpdateAnswer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data, so judge runs once for each
    // row added here.
    void judge_data();
    void judge();
    void messages();
};

void TestUpdateAnswer::judge_data()
{
    // Names and types must agree with the QFETCH calls in judge; a mismatch shows up at run time,
    // not when compiling.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    // Both sentences are written out again in judge, which derives the expected readable flag from
    // them, so they must be changed together.
    const QString notObject = QStringLiteral("ERP 服务器的应答不是 JSON 对象");
    const QString noStatus = QStringLiteral("ERP 服务器的应答中没有 status");
    // The ERP's own reason, after the sentence that says it refused.
    const auto refused = [](const QString &reason) { return QStringLiteral("ERP 拒绝了这次更新：") + reason; };

    // Success takes exactly the string y or Y. The rows below refuse "yes", " y", "1", the number
    // 1 and true. On success error stays empty even if the body has one.
    QTest::newRow("y") << QByteArray(R"({"status":"y"})") << true << QString();
    QTest::newRow("upper Y") << QByteArray(R"({"status":"Y","error":"ignored"})") << true << QString();
    QTest::newRow("y with blanks around the object") << QByteArray(" {\"status\":\"y\"}\r\n") << true << QString();
    QTest::newRow("yes") << QByteArray(R"({"status":"yes","error":"e1"})") << false << refused(QStringLiteral("e1"));
    QTest::newRow("blank before y") << QByteArray(R"({"status":" y","error":"e2"})") << false
                                    << refused(QStringLiteral("e2"));
    QTest::newRow("text 1") << QByteArray(R"({"status":"1","error":"e3"})") << false << refused(QStringLiteral("e3"));
    QTest::newRow("number 1") << QByteArray(R"({"status":1,"error":"e4"})") << false << refused(QStringLiteral("e4"));
    QTest::newRow("true") << QByteArray(R"({"status":true,"error":"e5"})") << false << refused(QStringLiteral("e5"));
    QTest::newRow("n with error") << QByteArray(R"({"status":"n","error":"工艺单不存在"})") << false
                                  << refused(QStringLiteral("工艺单不存在"));
    // An empty string still counts as a reason, so the refusal ends at its colon. A missing or
    // null error gets the other sentence, which quotes the status instead.
    QTest::newRow("n with empty error") << QByteArray(R"({"status":"n","error":""})") << false << refused({});
    QTest::newRow("n with numeric error")
        << QByteArray(R"({"status":"n","error":42})") << false << refused(QStringLiteral("42"));
    QTest::newRow("n without error") << QByteArray(R"({"status":"n"})") << false
                                     << QStringLiteral("ERP 服务器拒绝了更新，但没有给出原因（status：n）");
    QTest::newRow("n with null error") << QByteArray(R"({"status":"n","error":null})") << false
                                       << QStringLiteral("ERP 服务器拒绝了更新，但没有给出原因（status：n）");
    QTest::newRow("false without error") << QByteArray(R"({"status":false})") << false
                                         << QStringLiteral("ERP 服务器拒绝了更新，但没有给出原因（status：false）");
    // Without a usable status the reason is not passed on: e6 and e7 do not appear in the expected
    // text.
    QTest::newRow("missing status") << QByteArray(R"({"error":"e6"})") << false << noStatus;
    QTest::newRow("null status") << QByteArray(R"({"status":null,"error":"e7"})") << false << noStatus;
    QTest::newRow("status key case") << QByteArray(R"({"Status":"y"})") << false << noStatus;
    QTest::newRow("array") << QByteArray("[]") << false << notObject;
    QTest::newRow("array of object") << QByteArray(R"([{"status":"y"}])") << false << notObject;
    QTest::newRow("string") << QByteArray(R"("str")") << false << notObject;
    QTest::newRow("empty") << QByteArray() << false << notObject;
    QTest::newRow("garbage") << QByteArray("<html>502 Bad Gateway</html>") << false << notObject;
    QTest::newRow("truncated") << QByteArray(R"({"status":"y")") << false << notObject;
    // A percent-encoded body is accepted as well: %7B, %22 and %3A stand for the brace, the quote
    // and the colon, in either case of hex digits.
    QTest::newRow("encoded y") << QByteArray("%7B%22status%22%3A%22y%22%7D") << true << QString();
    QTest::newRow("encoded lower hex") << QByteArray("%7b%22status%22%3a%22Y%22%7d") << true << QString();
    // Encoding and judging together must give back both the blanks and the plus sign of the
    // reason.
    QTest::newRow("encoded failure") << percentEncode(QStringLiteral(R"({"status":"n","error":"纸管 A+B 不存在"})"))
                                     << false << refused(QStringLiteral("纸管 A+B 不存在"));
    QTest::newRow("y with bytes that are not UTF-8")
        << QByteArray("{\"status\":\"y\",\"error\":\"\xb9\xa4\xd2\xd5\"}") << true << QString();
    // Each of the six undecodable bytes becomes one U+FFFD, while the ASCII part "p29 " survives
    // and the object can still be read.
    QTest::newRow("n with a GBK reason") << QByteArray("{\"status\":\"n\",\"error\":\"p29 \xb2\xbb\xb4\xe6\xd4\xda\"}")
                                         << false
                                         << refused(QStringLiteral("p29 \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"));
    // %E5%B7 is the start of a three-byte UTF-8 character without its last byte; the status must
    // be found all the same.
    QTest::newRow("encoded y with a cut sequence")
        << QByteArray("%7B%22status%22%3A%22y%22%2C%22x%22%3A%22%E5%B7%22%7D") << true << QString();
    QTest::newRow("plus stays plus") << QByteArray(R"({"status":"n","error":"a+b"})") << false
                                     << refused(QStringLiteral("a+b"));
}

void TestUpdateAnswer::judge()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    const TUpdateAnswer answer = judgeUpdateAnswer(body);
    QCOMPARE(answer.ok, ok);
    QCOMPARE(answer.error, error);
    // Only an answer that says yes or no is a verdict; without a JSON object or a status the ERP
    // may have applied the update all the same.
    const bool verdict = error != QStringLiteral("ERP 服务器的应答不是 JSON 对象") &&
                         error != QStringLiteral("ERP 服务器的应答中没有 status");
    QCOMPARE(answer.readable, verdict);
}

void TestUpdateAnswer::messages()
{
    QCOMPARE(updateSucceededText(), QStringLiteral("更新工艺单成功"));
    QCOMPARE(updateFailedText(QStringLiteral("连接被拒绝")), QStringLiteral("更新工艺单失败：\r\n连接被拒绝"));
    QCOMPARE(updateSucceededText(TUpdateOutcome::Sent), QStringLiteral("更新工艺单成功"));
    // These outcomes add a second line after the success text, separated by \r\n; Sent adds
    // nothing.
    QCOMPARE(updateSucceededText(TUpdateOutcome::FoundApplied),
             QStringLiteral("更新工艺单成功\r\nERP 已更新（回答丢失后核对），纸管使用记录已写入"));
    QCOMPARE(updateSucceededText(TUpdateOutcome::UsageRowAdded),
             QStringLiteral("更新工艺单成功\r\n纸管使用记录已补写"));
    QCOMPARE(usageRowMissingText(QStringLiteral("e")), QStringLiteral("ERP 已更新工艺单，但纸管使用记录没有写入：e"));
    // Unknown: never "更新工艺单失败", it is not known to have failed.
    QCOMPARE(updateUnknownText(QStringLiteral("ERP 服务器返回了 HTTP 状态 502 Bad Gateway")),
             QStringLiteral("不知道 ERP 是否已更新工艺单：ERP 服务器返回了 HTTP 状态 502 Bad Gateway\r\n"
                            "程序会重新读取工艺单核对这次更改，在此之前它列在主窗口的“待核对的 ERP 更改”中"));
    // A "%1" in a batch number or a tube stays text.
    QCOMPARE(changeBlockedText(QStringLiteral("B%1"), QStringLiteral("G03 / %2"), QStringLiteral("2026-12-18 09:00:00"),
                               QStringLiteral("why")),
             QStringLiteral("这次更改没有发送：批号 B%1 前一次的更改（纸管 G03 / %2，2026-12-18 09:00:00）还没有核对："
                            "why\r\n请稍后再试，或在主窗口的“待核对的 ERP 更改”中立即核对"));
    QCOMPARE(changeBusyText(),
             QStringLiteral("这次更改没有发送：正在向 ERP 发送或核对其他更改（本程序或另一个程序），请稍后再试"));
}

// No application object is created, as the tests only call plain functions. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestUpdateAnswer)
#include "tst_update_answer.moc"
