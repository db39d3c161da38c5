// The sheet update against the ERP endpoint emulator and the test ERP: the request as sent, the
// usage row, the answers that count as success, and every kind of failure.
#include "tests/model/process_sheet_fixtures.h"
#include "tests/model/sheet_columns.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "process_sheet/process_sheet_page.h"

#include "model/cy_tech_info.h"
#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"
#include "model/sheet_update.h"

#include "erp/background_erpdb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

const QVariant Null;
const QString Failed = QStringLiteral("更新工艺单失败：\r\n");
const QString Unknown = QStringLiteral("不知道 ERP 是否已更新工艺单：");
using State = TErpChangeEntry::State;

TErpChangeJournal &journal() { return TErpChangeJournal::instance(); }

// The one change the journal holds.
TErpChangeEntry onlyChange()
{
    const QList<TErpChangeEntry> all = journal().entries();
    if (all.size() != 1)
        throw std::runtime_error("the journal holds " + std::to_string(all.size()) + " changes");
    return all.first();
}

// Points the program's ERP HTTP settings at a port while it lives.
class TEndpointSettings
{
public:
    TEndpointSettings(int port, int timeoutSeconds = 10) : m_saved(AppSettings::current())
    {
        TAppSettings s = m_saved;
        s.ErpHttpHost = QStringLiteral("127.0.0.1");
        s.ErpHttpPort = port;
        s.ErpHttpTimeoutSeconds = timeoutSeconds;
        AppSettings::install(s);
    }
    ~TEndpointSettings() { AppSettings::install(m_saved); }

private:
    TAppSettings m_saved;
};

} // namespace

class TestUpdateTechParam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void succeeds_data();
    void succeeds();
    void fails_data();
    void fails();
    void outcomes_data();
    void outcomes();
    void refusedSheet();
    void usageRowFailsAfterTheErpAccepted();
    void lostAnswerIsCheckedOnTheNextUpdate_data();
    void lostAnswerIsCheckedOnTheNextUpdate();
    void missingUsageRowIsWrittenByTheNextUpdate();
    void secondChangeIsNotSentWhileTheFirstIsOpen();
    void anotherBatchAndBack();
    void overtakenChangeKeepsTheNewerRow();
    void twoCopiesSettleOnce();

private:
    // The scratch sheet, loaded afresh.
    TCyTechInfo loadSheet();

    std::unique_ptr<ScratchErp> m_erp;
    std::unique_ptr<Emulator> m_emulator;
    QString m_batch;
    int m_sheetId = 0;
};

void TestUpdateTechParam::initTestCase()
{
    m_erp = std::make_unique<ScratchErp>();
    m_emulator = std::make_unique<Emulator>();
    m_batch = ScratchPrefix + QStringLiteral("-UPD'&=中");
}

void TestUpdateTechParam::init()
{
    // Each case starts without open changes of an earlier one.
    QFile::remove(journal().path());
    m_erp->removeAll();
    m_sheetId = m_erp->addSheet(m_batch, QStringLiteral(R"({"p29":"A01","p320":"28","p294":"1"})"));
}

void TestUpdateTechParam::cleanupTestCase()
{
    m_emulator.reset();
    m_erp.reset();
}

TCyTechInfo TestUpdateTechParam::loadSheet()
{
    TCyTechInfo info;
    if (!info.LoadByCyNo(m_batch))
        throw std::runtime_error("scratch sheet not found");
    return info;
}

void TestUpdateTechParam::succeeds_data()
{
    QTest::addColumn<QString>("fault");
    addSheetColumns();
    QTest::addColumn<QString>("ranges");
    QTest::addColumn<QByteArray>("query");   // after "tech_id=<id>"
    QTest::addColumn<QVariantList>("usage"); // double_covered, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z

    QTest::newRow("double-covered C/20") << "" << true << "S"
                                         << "Z"
                                         << "C" << 20 << "C" << 20 << "100-200,201-300"
                                         << QByteArray("&p29=C&p320=20&p299=C&p321=20&p319=100-200,201-300")
                                         << QVariantList{1, u"C"_s, 20, u"C"_s, 20};
    QTest::newRow("single S, covering 2 without twist")
        << "" << false << "S"
        << ""
        << "A12红" << 26 << "/" << 0 << "" << QByteArray("&p29=A12%E7%BA%A2&p320=26&p299=%2F&p321=&p319=")
        << QVariantList{0, u"A12红"_s, 26, Null, Null};
    QTest::newRow("both Z") << "" << false << "Z"
                            << "Z"
                            << "B02" << 36 << "B02" << 36 << "" << QByteArray("&p29=B02&p320=36&p299=B02&p321=36&p319=")
                            << QVariantList{0, Null, Null, u"B02"_s, 36};
    QTest::newRow("weight 0 and an empty colour")
        << "" << false << "S"
        << "Z"
        << "/" << 0 << "" << 0 << "" << QByteArray("&p29=%2F&p320=&p299=&p321=&p319=")
        << QVariantList{0, u"/"_s, Null, u""_s, Null};
    QTest::newRow("reserved characters") << "" << false << "S"
                                         << "Z"
                                         << "A_1~" << 5 << "B 2+" << 6 << "0-10"
                                         << QByteArray("&p29=A%5F1%7E&p320=5&p299=B%202%2B&p321=6&p319=0-10")
                                         << QVariantList{0, u"A_1~"_s, 5, u"B 2+"_s, 6};
    QTest::newRow("status Y") << "status-Y" << true << ""
                              << ""
                              << "C05" << 32 << "C05" << 32 << ""
                              << QByteArray("&p29=C05&p320=32&p299=C05&p321=32&p319=")
                              << QVariantList{1, u"C05"_s, 32, u"C05"_s, 32};
    QTest::newRow("answer encoded as a whole")
        << "encoded" << false << "S"
        << ""
        << "F01" << 32 << "/" << 0 << "" << QByteArray("&p29=F01&p320=32&p299=%2F&p321=&p319=")
        << QVariantList{0, u"F01"_s, 32, Null, Null};
}

void TestUpdateTechParam::succeeds()
{
    QFETCH(QString, fault);
    QFETCH(bool, doubleCovered);
    QFETCH(QString, twist1);
    QFETCH(QString, twist2);
    QFETCH(QString, color1);
    QFETCH(int, weight1);
    QFETCH(QString, color2);
    QFETCH(int, weight2);
    QFETCH(QString, ranges);
    QFETCH(QByteArray, query);
    QFETCH(QVariantList, usage);

    std::unique_ptr<Emulator> own = fault.isEmpty() ? nullptr : std::make_unique<Emulator>(fault);
    const int port = own ? own->port() : m_emulator->port();
    const TEndpointSettings settings(port);

    TCyTechInfo info = loadSheet();
    info.is_double_covered = doubleCovered;
    info.twist1 = twist1;
    info.twist2 = twist2;
    info.SetTubeColor1(color1);
    info.named_tube_weight1 = weight1;
    info.SetTubeColor2(color2);
    info.named_tube_weight2 = weight2;
    info.weight_ranges = ranges;

    TFakeDialogs dialogs;
    QVERIFY(TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("更新工艺单成功")});
    QVERIFY(dialogs.messages.first().icon != TDialogs::Icon::Error);

    QCOMPARE(lastUpdateQuery(port), "tech_id=" + QByteArray::number(m_sheetId) + query);
    // The ERP applied it to the sheet.
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), color1);
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p299")).toString(), color2);

    const QVariantList row = m_erp->todaysUsage(m_batch);
    QVERIFY2(!row.isEmpty(), "no usage row");
    QCOMPARE(row.at(0).toString(), m_batch);
    for (int i = 0; i < usage.size(); ++i) {
        const QVariant &actual = row.at(i + 1);
        const QVariant &expected = usage.at(i);
        if (!expected.isValid())
            QVERIFY2(actual.isNull(), qPrintable(QStringLiteral("column %1: %2").arg(i + 1).arg(actual.toString())));
        else
            QCOMPARE(actual.toString(), expected.toString());
    }
    QCOMPARE(row.at(6).toInt(), 1);
}

void TestUpdateTechParam::fails_data()
{
    QTest::addColumn<QString>("fault"); // "down": nothing listens
    QTest::addColumn<QString>("reason");

    QTest::newRow("endpoint down") << "down" << QStringLiteral("连接被拒绝");
    QTest::newRow("HTTP 404") << "http404" << QStringLiteral("HTTP 状态 404 Not Found");
    QTest::newRow("status true") << "status-true" << QStringLiteral("true");
}

void TestUpdateTechParam::fails()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    std::unique_ptr<Emulator> emulator = fault == u"down" ? nullptr : std::make_unique<Emulator>(fault);
    const TEndpointSettings settings(emulator ? emulator->port() : closedPort(), 1);

    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("C05"));
    info.named_tube_weight1 = 32;

    TFakeDialogs dialogs;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!TProcessSheetPage::updateTechCard(info));
    QVERIFY2(clock.elapsed() < 3500, "the time-out did not end the wait");

    QCOMPARE(dialogs.messages.size(), 1);
    const TFakeDialogs::Shown shown = dialogs.messages.first();
    QCOMPARE(shown.icon, TDialogs::Icon::Error);
    QVERIFY2(shown.text.startsWith(Failed), qPrintable(shown.text));
    QVERIFY2(shown.text.contains(reason), qPrintable(shown.text));
    QCOMPARE(m_erp->usageRowCount(m_batch), 0);
    QCOMPARE(onlyChange().state, State::Refused);
}

// Every outcome of a change through the page's road: the message, the journal's state right after,
// and what a check of the open changes (twice: the second changes nothing) makes of it.
void TestUpdateTechParam::outcomes_data()
{
    QTest::addColumn<QString>("fault");   // "down": nothing listens; %1: the sheet's id
    QTest::addColumn<QString>("message"); // how the message begins
    QTest::addColumn<QString>("reason");  // in the message
    QTest::addColumn<int>("state");       // right after
    QTest::addColumn<int>("settled");     // after the check
    QTest::addColumn<int>("rows");        // usage rows in the end

    QTest::newRow("the ERP's refusal") << "fail-tech:%1" << Failed << QStringLiteral("正在审核中")
                                       << int(State::Refused) << int(State::Refused) << 0;
    QTest::newRow("HTTP 404") << "http404" << Failed << QStringLiteral("HTTP 状态 404") << int(State::Refused)
                              << int(State::Refused) << 0;
    QTest::newRow("never sent") << "down" << Failed << QStringLiteral("连接被拒绝") << int(State::Refused)
                                << int(State::Refused) << 0;
    QTest::newRow("HTTP 502 after applying") << "http502-applied" << Unknown << QStringLiteral("HTTP 状态 502")
                                             << int(State::Unknown) << int(State::Taken) << 1;
    QTest::newRow("HTTP 502 without applying") << "http502" << Unknown << QStringLiteral("HTTP 状态 502 Bad Gateway")
                                               << int(State::Unknown) << int(State::NotApplied) << 0;
    QTest::newRow("HTTP 500 without applying") << "http500" << Unknown << QStringLiteral("HTTP 状态 500")
                                               << int(State::Unknown) << int(State::NotApplied) << 0;
    QTest::newRow("not JSON") << "notjson" << Unknown << QStringLiteral("不是 JSON 对象") << int(State::Unknown)
                              << int(State::Taken) << 1;
    QTest::newRow("time-out") << "hold" << Unknown << QStringLiteral("在 1 秒内没有应答") << int(State::Unknown)
                              << int(State::Taken) << 1;
    QTest::newRow("connection cut after sending")
        << "cut-applied" << Unknown << QStringLiteral("ERP 服务器") << int(State::Unknown) << int(State::Taken) << 1;
}

void TestUpdateTechParam::outcomes()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(int, state);
    QFETCH(int, settled);
    QFETCH(int, rows);

    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("C05"));
    info.named_tube_weight1 = 32;
    TFakeDialogs dialogs;
    {
        std::unique_ptr<Emulator> emulator =
            fault == u"down" ? nullptr : std::make_unique<Emulator>(fault.arg(m_sheetId));
        const TEndpointSettings settings(emulator ? emulator->port() : closedPort(), 1);
        QVERIFY(!TProcessSheetPage::updateTechCard(info));
    }
    QCOMPARE(dialogs.messages.size(), 1);
    const QString text = dialogs.messages.first().text;
    QVERIFY2(text.startsWith(message), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    if (message == Unknown) {
        // Not known to have failed: never "更新工艺单失败".
        QVERIFY2(!text.contains(QStringLiteral("更新工艺单失败")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("待核对的 ERP 更改")), qPrintable(text));
        QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Warning);
    }
    QCOMPARE(int(onlyChange().state), state);
    QCOMPARE(m_erp->usageRowCount(m_batch), 0);

    const TEndpointSettings nobody(closedPort(), 1); // the check asks the ERP database, never the endpoint
    for (int round = 0; round < 2; ++round) {
        const TSettleRun run = SettleOpenErpChanges(journal());
        QVERIFY(run.ran);
        QCOMPARE(run.open, 0);
        QCOMPARE(int(onlyChange().state), settled);
        QCOMPARE(m_erp->usageRowCount(m_batch), rows);
    }
    if (rows > 0) {
        const QVariantList row = m_erp->todaysUsage(m_batch);
        QCOMPARE(row.at(2).toString(), QStringLiteral("C05"));
        QCOMPARE(row.at(3).toInt(), 32);
    }
}

void TestUpdateTechParam::refusedSheet()
{
    const TEndpointSettings settings(m_emulator->port());
    TCyTechInfo info = loadSheet();
    info.id = 999999; // a sheet the ERP does not have: it answers status "n" with its reason

    TFakeDialogs dialogs;
    QVERIFY(!TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.texts(), QStringList{Failed + QStringLiteral("ERP 拒绝了这次更新：工艺单不存在 999999")});
    QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Error);
    QCOMPARE(m_erp->usageRowCount(m_batch), 0);
}

void TestUpdateTechParam::usageRowFailsAfterTheErpAccepted()
{
    const TEndpointSettings settings(m_emulator->port());
    TCyTechInfo info = loadSheet();
    // The usage table's cy_no holds 30 characters; this one has 31.
    info.batch_num = ScratchPrefix + QString(27, QLatin1Char('Y'));
    info.SetTubeColor1(QStringLiteral("G03"));
    info.named_tube_weight1 = 31;

    TFakeDialogs dialogs;
    QVERIFY(!TProcessSheetPage::updateTechCard(info));
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), QStringLiteral("G03"));
    QCOMPARE(dialogs.messages.size(), 1);
    // Not "更新工艺单失败": the ERP has the change, only the usage row is missing.
    const QString text = dialogs.messages.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("ERP 已更新工艺单，但纸管使用记录没有写入：")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("cy_no")), qPrintable(text)); // the database's own message
    QVERIFY2(text.contains(QStringLiteral("再按“更新工艺单”补写纸管使用记录")), qPrintable(text));
    QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Warning);
    QCOMPARE(m_erp->usageRowCount(info.batch_num), 0);
}

// The ERP applied the update but its answer was lost (too late, or not readable). The next update
// of the same sheet first reads it: carrying exactly what was sent, the update counts as taken and
// only its usage row is written (nothing is sent: nobody listens); put back meanwhile, it is sent
// again.
void TestUpdateTechParam::lostAnswerIsCheckedOnTheNextUpdate_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("putBack"); // the sheet holds its old tube again before the next update
    QTest::addColumn<bool>("reread");  // the record reads the sheet again before the next update
    QTest::addColumn<QString>("message");

    const QString found = QStringLiteral("更新工艺单成功\r\nERP 已更新（回答丢失后核对），纸管使用记录已写入");
    QTest::newRow("answer after the time-out") << "delay:2500" << false << false << found;
    QTest::newRow("answer not JSON") << "notjson" << false << false << found;
    QTest::newRow("not JSON, sheet read again") << "notjson" << false << true << found;
    QTest::newRow("not JSON, sheet put back") << "notjson" << true << false << QStringLiteral("更新工艺单成功");
}

void TestUpdateTechParam::lostAnswerIsCheckedOnTheNextUpdate()
{
    QFETCH(QString, fault);
    QFETCH(bool, putBack);
    QFETCH(bool, reread);
    QFETCH(QString, message);

    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("C05"));
    info.named_tube_weight1 = 32;
    TFakeDialogs dialogs;
    {
        Emulator lossy(fault);
        const TEndpointSettings settings(lossy.port(), 1);
        QVERIFY(!TProcessSheetPage::updateTechCard(info));
    }
    QCOMPARE(dialogs.messages.size(), 1);
    const QString lost = dialogs.messages.first().text;
    QVERIFY2(lost.startsWith(Unknown), qPrintable(lost));
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), QStringLiteral("C05"));
    QCOMPARE(m_erp->usageRowCount(m_batch), 0);

    if (putBack)
        m_erp->setParameters(m_sheetId, QStringLiteral(R"({"p29":"A01","p320":"28","p294":"1"})"));
    if (reread) {
        info.found = false; // as the page does when nothing is selected
        QVERIFY(info.LoadByCyNo(m_batch));
    }
    const TEndpointSettings settings(putBack ? m_emulator->port() : closedPort(), 1);
    QVERIFY(TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages.last().text, message);
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), QStringLiteral("C05"));
    const QVariantList row = m_erp->todaysUsage(m_batch);
    QVERIFY2(!row.isEmpty(), "no usage row");
    QCOMPARE(row.at(1).toInt(), 0);
    QCOMPARE(row.at(2).toString(), QStringLiteral("C05"));
    QCOMPARE(row.at(3).toInt(), 32);
    QVERIFY(row.at(4).isNull() && row.at(5).isNull());
    QCOMPARE(m_erp->usageRowCount(m_batch), 1);
}

// The ERP took the update, the usage row was refused: the message says so and what to do, and the
// next update writes the row only, without asking the ERP again.
void TestUpdateTechParam::missingUsageRowIsWrittenByTheNextUpdate()
{
    TestErp::Direct &db = m_erp->db();
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS tk_test_refuse_page_usage"));
    db.exec(QStringLiteral("CREATE TRIGGER tk_test_refuse_page_usage BEFORE INSERT ON yt_paper_tube_usage "
                           "FOR EACH ROW IF NEW.cy_no LIKE 'TKPG-UPD%' THEN "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'usage refused'; END IF"));
    auto dropTrigger =
        qScopeGuard([&db] { db.exec(QStringLiteral("DROP TRIGGER IF EXISTS tk_test_refuse_page_usage")); });

    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("G03"));
    info.named_tube_weight1 = 31;
    TFakeDialogs dialogs;
    {
        const TEndpointSettings settings(m_emulator->port());
        QVERIFY(!TProcessSheetPage::updateTechCard(info));
    }
    QCOMPARE(dialogs.messages.size(), 1);
    const QString text = dialogs.messages.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("ERP 已更新工艺单，但纸管使用记录没有写入：")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("usage refused")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("更新工艺单失败")), qPrintable(text));
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), QStringLiteral("G03"));
    QCOMPARE(m_erp->usageRowCount(m_batch), 0);

    dropTrigger.dismiss();
    db.exec(QStringLiteral("DROP TRIGGER tk_test_refuse_page_usage"));
    const TEndpointSettings nobody(closedPort(), 1);
    QVERIFY(TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.messages.last().text, QStringLiteral("更新工艺单成功\r\n纸管使用记录已补写"));
    const QVariantList row = m_erp->todaysUsage(m_batch);
    QVERIFY2(!row.isEmpty(), "no usage row");
    QCOMPARE(row.at(2).toString(), QStringLiteral("G03"));
    QCOMPARE(row.at(3).toInt(), 31);
    QCOMPARE(m_erp->usageRowCount(m_batch), 1);
}

// The ERP took change 1 (G03) but its usage row fails; the user picks H05 and presses again while the
// row still fails: H05 is not sent, the message names the earlier change, and nothing claims that the
// ERP took anything. Once the row can be written, the next press writes G03's row, then sends H05.
void TestUpdateTechParam::secondChangeIsNotSentWhileTheFirstIsOpen()
{
    TestErp::Direct &db = m_erp->db();
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS tk_test_refuse_page_usage"));
    db.exec(QStringLiteral("CREATE TRIGGER tk_test_refuse_page_usage BEFORE INSERT ON yt_paper_tube_usage "
                           "FOR EACH ROW IF NEW.cy_no LIKE 'TKPG-UPD%' THEN "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'usage refused'; END IF"));
    auto dropTrigger =
        qScopeGuard([&db] { db.exec(QStringLiteral("DROP TRIGGER IF EXISTS tk_test_refuse_page_usage")); });
    const TEndpointSettings settings(m_emulator->port());

    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("G03"));
    info.named_tube_weight1 = 31;
    TFakeDialogs dialogs;
    QVERIFY(!TProcessSheetPage::updateTechCard(info));
    const TErpChangeEntry first = onlyChange();
    QCOMPARE(first.state, State::RowMissing);
    const QByteArray firstRequest = lastUpdateQuery(m_emulator->port());

    info.SetTubeColor1(QStringLiteral("H05"));
    info.named_tube_weight1 = 30;
    QVERIFY(!TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.messages.size(), 2);
    const QString blocked = dialogs.messages.last().text;
    QVERIFY2(blocked.startsWith(QStringLiteral("这次更改没有发送：批号 ") + m_batch +
                                QStringLiteral(" 前一次的更改（纸管 G03，") + first.openedText() +
                                QStringLiteral("）还没有核对：")),
             qPrintable(blocked));
    QVERIFY2(blocked.contains(QStringLiteral("usage refused")), qPrintable(blocked));
    // What it says of the ERP is about G03 only: H05 is named nowhere.
    QVERIFY2(!blocked.contains(QStringLiteral("H05")), qPrintable(blocked));
    QCOMPARE(dialogs.messages.last().icon, TDialogs::Icon::Warning);
    QCOMPARE(lastUpdateQuery(m_emulator->port()), firstRequest); // H05 never went out
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), QStringLiteral("G03"));
    QCOMPARE(onlyChange().state, State::RowMissing);

    dropTrigger.dismiss();
    db.exec(QStringLiteral("DROP TRIGGER tk_test_refuse_page_usage"));
    QVERIFY(TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.messages.last().text, QStringLiteral("更新工艺单成功"));
    QCOMPARE(m_erp->parameter(m_sheetId, QStringLiteral("p29")).toString(), QStringLiteral("H05"));
    const QList<TErpChangeEntry> all = journal().entries();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].state, State::Taken);
    QCOMPARE(all[1].state, State::Taken);
    QCOMPARE(m_erp->usageRowCount(m_batch), 1);
    QCOMPARE(m_erp->todaysUsage(m_batch).at(2).toString(), QStringLiteral("H05"));
}

// An unknown outcome survives choosing another batch and coming back (the record is read afresh):
// the next update of the same change finds it applied and writes its usage row only.
void TestUpdateTechParam::anotherBatchAndBack()
{
    const QString other = ScratchPrefix + QStringLiteral("-OTHER");
    m_erp->addSheet(other, QStringLiteral(R"({"p29":"B02"})"));
    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("C05"));
    info.named_tube_weight1 = 32;
    TFakeDialogs dialogs;
    {
        Emulator lossy(QStringLiteral("http502-applied"));
        const TEndpointSettings settings(lossy.port(), 1);
        QVERIFY(!TProcessSheetPage::updateTechCard(info));
    }
    QVERIFY(info.LoadByCyNo(other));
    QVERIFY(info.LoadByCyNo(m_batch));
    QCOMPARE(info.TubeColor1(), QStringLiteral("C05")); // the ERP has it
    QCOMPARE(m_erp->usageRowCount(m_batch), 0);

    const TEndpointSettings nobody(closedPort(), 1);
    QVERIFY(TProcessSheetPage::updateTechCard(info));
    QCOMPARE(dialogs.messages.last().text,
             QStringLiteral("更新工艺单成功\r\nERP 已更新（回答丢失后核对），纸管使用记录已写入"));
    QCOMPARE(m_erp->usageRowCount(m_batch), 1);
    QCOMPARE(onlyChange().state, State::Taken);
}

// The ERP took a change whose row failed; before the row could be written someone else changed the
// sheet and wrote today's row. The check must not write the stale row over it: the change ends as
// overtaken.
void TestUpdateTechParam::overtakenChangeKeepsTheNewerRow()
{
    TestErp::Direct &db = m_erp->db();
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS tk_test_refuse_page_usage"));
    db.exec(QStringLiteral("CREATE TRIGGER tk_test_refuse_page_usage BEFORE INSERT ON yt_paper_tube_usage "
                           "FOR EACH ROW IF NEW.cy_no LIKE 'TKPG-UPD%' AND NEW.pt_code_s = 'G03' THEN "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'usage refused'; END IF"));
    auto dropTrigger =
        qScopeGuard([&db] { db.exec(QStringLiteral("DROP TRIGGER IF EXISTS tk_test_refuse_page_usage")); });
    const TEndpointSettings settings(m_emulator->port());

    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("G03"));
    info.named_tube_weight1 = 31;
    TFakeDialogs dialogs;
    QVERIFY(!TProcessSheetPage::updateTechCard(info));
    QCOMPARE(onlyChange().state, State::RowMissing);

    // Another user's change of the same sheet, with its row.
    m_erp->setParameters(m_sheetId, QStringLiteral(R"({"p29":"B02","p320":"36","p294":"1"})"));
    db.exec(QStringLiteral("REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, pt_code_s, "
                           "pt_weight_s, rec_time) VALUES(?, CURDATE(), 0, 'B02', 36, NOW())"),
            {m_batch});
    dropTrigger.dismiss();
    db.exec(QStringLiteral("DROP TRIGGER tk_test_refuse_page_usage"));

    for (int round = 0; round < 2; ++round) {
        const TSettleRun run = SettleOpenErpChanges(journal());
        QCOMPARE(run.open, 0);
        QCOMPARE(onlyChange().state, State::Overtaken);
        QCOMPARE(m_erp->usageRowCount(m_batch), 1);
        QCOMPARE(m_erp->todaysUsage(m_batch).at(2).toString(), QStringLiteral("B02"));
    }
}

// Two copies of the program on one journal: while one settles (it holds the work lock) the other
// does not; the other's later look at the same change finds it ended and writes nothing again.
void TestUpdateTechParam::twoCopiesSettleOnce()
{
    TCyTechInfo info = loadSheet();
    info.SetTubeColor1(QStringLiteral("C05"));
    info.named_tube_weight1 = 32;
    TFakeDialogs dialogs;
    {
        Emulator lossy(QStringLiteral("notjson"));
        const TEndpointSettings settings(lossy.port(), 1);
        QVERIFY(!TProcessSheetPage::updateTechCard(info));
    }
    const TErpChangeEntry lost = onlyChange();
    QCOMPARE(lost.state, State::Unknown);

    TErpChangeJournal other(journal().path());
    TBackgroundErpDB db;
    TSheetAccess counted = backgroundSheetAccess(db);
    int writes = 0;
    counted.write = [&writes, write = counted.write](const QVariantMap &usage) {
        ++writes;
        write(usage);
    };
    {
        const auto held = other.tryWork(0);
        QVERIFY(held);
        QVERIFY(!SettleOpenErpChanges(journal()).ran);
        QCOMPARE(journal().openCount(), 1);
        QCOMPARE(TSheetUpdate(other, counted).settle(lost).state, State::Taken);
    }
    QCOMPARE(TSheetUpdate(journal(), counted).settle(lost).state, State::Taken); // its view was stale
    QCOMPARE(writes, 1);
    QCOMPARE(m_erp->usageRowCount(m_batch), 1);
    const TSettleRun run = SettleOpenErpChanges(journal());
    QVERIFY(run.ran);
    QCOMPARE(run.open, 0);
}

TK_TEST_MAIN_ERP_WITH(TestUpdateTechParam, TCurlGlobal, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_update_tech_param.moc"
