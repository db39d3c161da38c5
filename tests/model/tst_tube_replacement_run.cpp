// A tube replacement run against the test ERP and the ERP endpoint emulator: the sheets listed from
// the current-usage view, each re-read and updated as the process-sheet page updates it, a refusal
// of the ERP in the middle, a stop, sheets changed meanwhile, a usage row that cannot be written or
// waits for a lock, and the system's end during a run.
#include "tests/model/process_sheet_fixtures.h"

#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"
#include "model/replacement_results.h"
#include "model/sheet_update.h"
#include "model/tube_replacement.h"

#include "base/system_end_hold.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

const QVariant Null;
const QString OldCode = u"TKR5"_s; // in no sample sheet
const QString NewCode = u"TKR8"_s;
const int NewWeight = 28;

struct TSheet
{
    QString batch;
    QString json;
};

// The handful of sheets, in batch-number order (the view's order).
const QList<TSheet> Sheets = {
    {u"TKPG-RT1"_s,
     uR"({"p302":"0","p294":"1","p300":"","p29":"TKR5","p320":"30","p299":"/","p321":"","p319":"100-200"})"_s},
    {u"TKPG-RT2"_s, uR"({"p300":"2","p29":"/","p320":"","p299":"TKR5","p321":"30"})"_s},
    {u"TKPG-RT3"_s, uR"({"p302":"1","p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"TKR5","p321":"30"})"_s},
    {u"TKPG-RT4"_s, uR"({"p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"B02","p321":"36"})"_s},
    {u"TKPG-RT5"_s, uR"({"p294":"2","p300":"2","p29":"TKR5","p320":"30","p299":"TKR5","p321":"30"})"_s},
    {u"TKPG-RT6"_s, uR"({"p294":"1","p300":"2","p29":"TKR5","p320":"31","p299":"TKR5","p321":"31"})"_s},
};

} // namespace

class TestTubeReplacementRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void listsTheSheetsOfTheView();
    void refusalInTheMiddle();
    void stopAfterTheFirstSheet();
    void sheetsChangedMeanwhile();
    void usageRowRefusedAfterTheErpTookIt();
    void timeOutIsTheReason();
    void connectionDroppedDuringTheRun();
    void lostAnswerIsCheckedOnRetry_data();
    void lostAnswerIsCheckedOnRetry();
    void lostAnswerNotAppliedIsSentAgain();
    void lostAnswerAppliedIsSettledBeforeTheRunEnds_data();
    void lostAnswerAppliedIsSettledBeforeTheRunEnds();
    void untouchedCoveringGoesBackAsRead_data();
    void untouchedCoveringGoesBackAsRead();
    void usageRowWaitsForALockNoLongerThanTheLockWait();
    void systemEndStopsTheRunAfterTheSheet();
    void outcomesOfARun_data();
    void outcomesOfARun();
    void runDroppedWithUnknownChanges();

private:
    // The sheet's five tube parameters as stored: "p29 p320 p299 p321 p319".
    QString stored(int row);
    void expectStored(int row, const QString &parameters);
    // Today's usage row of the sheet after the batch number (double_covered, pt_code_s, ...).
    void expectUsage(int row, const QVariantList &usage);
    void expectNoUsage(int row);
    std::unique_ptr<TTubeReplacement> listed();

    std::unique_ptr<ScratchErp> m_erp;
    QList<int> m_ids;
};

void TestTubeReplacementRun::initTestCase() { m_erp = std::make_unique<ScratchErp>(); }

void TestTubeReplacementRun::init()
{
    QFile::remove(TErpChangeJournal::instance().path()); // no open change of an earlier case
    m_erp->removeAll();
    m_ids.clear();
    for (const TSheet &sheet : Sheets)
        m_ids << m_erp->addSheet(sheet.batch, sheet.json);
}

void TestTubeReplacementRun::cleanupTestCase() { m_erp.reset(); }

QString TestTubeReplacementRun::stored(int row)
{
    QStringList values;
    for (const QString &key : {u"p29"_s, u"p320"_s, u"p299"_s, u"p321"_s, u"p319"_s})
        values << m_erp->parameter(m_ids[row], key).toString();
    return values.join(u' ');
}

void TestTubeReplacementRun::expectStored(int row, const QString &parameters) { QCOMPARE(stored(row), parameters); }

void TestTubeReplacementRun::expectUsage(int row, const QVariantList &usage)
{
    const QVariantList actual = m_erp->todaysUsage(Sheets[row].batch);
    QVERIFY2(!actual.isEmpty(), qPrintable(u"no usage row for "_s + Sheets[row].batch));
    QCOMPARE(m_erp->usageRowCount(Sheets[row].batch), 1);
    for (int i = 0; i < usage.size(); ++i) {
        const QVariant &value = actual.at(i + 1);
        if (usage[i].isValid())
            QCOMPARE(value.toString(), usage[i].toString());
        else
            QVERIFY2(value.isNull(),
                     qPrintable(u"column %1 of %2: %3"_s.arg(i + 1).arg(Sheets[row].batch, value.toString())));
    }
    QCOMPARE(actual.at(6).toInt(), 1); // rec_time written
}

void TestTubeReplacementRun::expectNoUsage(int row) { QCOMPARE(m_erp->usageRowCount(Sheets[row].batch), 0); }

std::unique_ptr<TTubeReplacement> TestTubeReplacementRun::listed()
{
    return std::make_unique<TTubeReplacement>(OldCode, NewCode, NewWeight, LoadSheetsUsingTube(OldCode));
}

void TestTubeReplacementRun::listsTheSheetsOfTheView()
{
    const QList<TSheetUsingTube> users = LoadSheetsUsingTube(OldCode);
    QStringList seen;
    for (const TSheetUsingTube &u : users)
        seen << u"%1 %2 %3 %4/%5 %6/%7"_s.arg(u.batchNum, u.doubleCovered ? u"双包"_s : u"单包"_s, u.twists.text(),
                                              u.sColor.toString(), u.sWeight.toString(), u.zColor.toString(),
                                              u.zWeight.toString());
    QCOMPARE(seen, (QStringList{u"TKPG-RT1 单包 S TKR5/30 /"_s, u"TKPG-RT2 单包 Z / TKR5/30"_s,
                                u"TKPG-RT3 双包 S+Z TKR5/30 TKR5/30"_s, u"TKPG-RT4 单包 S TKR5/30 B02/36"_s,
                                u"TKPG-RT5 单包 Z / TKR5/30"_s, u"TKPG-RT6 单包 S+Z TKR5/31 TKR5/31"_s}));
    QVERIFY(LoadSheetsUsingTube(u"TKR9"_s).isEmpty());
}

void TestTubeReplacementRun::refusalInTheMiddle()
{
    Emulator erp(u"fail-tech:%1"_s.arg(m_ids[2]));
    EndpointSettings settings(erp.port());

    std::unique_ptr<TTubeReplacement> replacement = listed();
    QList<int> order;
    replacement->run({0, 1, 2, 3, 4, 5}, [&order](int row, int done, int total) {
        order << row;
        QCOMPARE(done, int(order.size()));
        QCOMPARE(total, 6);
    });
    QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(!replacement->isRunning());

    using S = TReplacementResult::Status;
    const QList<TReplacementResult> &results = replacement->results();
    for (int row : {0, 1, 3, 4, 5}) {
        QCOMPARE(int(results[row].status), int(S::Succeeded));
        QVERIFY(results[row].reason.isEmpty());
    }
    QCOMPARE(int(results[2].status), int(S::Failed));
    // The ERP's own text after the plain sentence.
    QCOMPARE(results[2].reason, u"ERP 拒绝了这次更新：工艺单 %1 正在审核中，不能修改"_s.arg(m_ids[2]));
    QVERIFY(results[2].retryable());
    QVERIFY(!results[0].retryable());

    // The request of the last sheet, exactly as the process-sheet page sends it.
    QCOMPARE(lastUpdateQuery(erp.port()),
             u"tech_id=%1&p29=TKR8&p320=28&p299=TKR8&p321=28&p319="_s.arg(m_ids[5]).toUtf8());
    expectStored(0, u"TKR8 28 /  100-200"_s);
    expectUsage(0, {0, NewCode, NewWeight, Null, Null});
    expectStored(1, u"/  TKR8 28 "_s);
    expectUsage(1, {0, Null, Null, NewCode, NewWeight});
    expectStored(2, u"TKR5 30 TKR5 30 "_s); // refused: unchanged
    expectNoUsage(2);
    expectStored(3, u"TKR8 28 B02 36 "_s);
    expectUsage(3, {0, NewCode, NewWeight, u"B02"_s, 36});
    expectStored(4, u"TKR8 28 TKR8 28 "_s);
    expectUsage(4, {0, Null, Null, NewCode, NewWeight});
    expectStored(5, u"TKR8 28 TKR8 28 "_s);
    expectUsage(5, {0, NewCode, NewWeight, NewCode, NewWeight});

    // The result list as the user takes it away.
    const QStringList lines = TReplacementRows(*replacement).text().split(u'\n');
    QCOMPARE(lines.value(1), u"TKPG-RT1\t单包\tS\t成功\t\tTKR8\t28\t\t"_s);
    QCOMPARE(lines.value(3), u"TKPG-RT3\t双包\tS+Z\t失败\t%1\tTKR5\t30\tTKR5\t30"_s.arg(results[2].reason));

    // Retried once the ERP takes it: only the failed sheet is run again.
    Emulator willing;
    EndpointSettings again(willing.port());
    order.clear();
    replacement->run(replacement->runnable({0, 1, 2, 3, 4, 5}), [&order](int row, int, int) { order << row; });
    QCOMPARE(order, QList<int>{2});
    QCOMPARE(int(results[2].status), int(S::Succeeded));
    expectStored(2, u"TKR8 28 TKR8 28 "_s);
    expectUsage(2, {1, NewCode, NewWeight, NewCode, NewWeight});
    expectUsage(0, {0, NewCode, NewWeight, Null, Null}); // still the one row of the first run
}

void TestTubeReplacementRun::stopAfterTheFirstSheet()
{
    EndpointSettings settings(TestErp::emulatorPort());
    std::unique_ptr<TTubeReplacement> replacement = listed();
    const QList<int> rows{0, 1, 2, 3, 4, 5};
    int calls = 0;
    replacement->run(rows, [&](int, int, int) {
        ++calls;
        replacement->requestStop();
    });
    QCOMPARE(calls, 1);
    QVERIFY(replacement->stopRequested());
    QCOMPARE(int(replacement->results()[0].status), int(TReplacementResult::Status::Succeeded));
    expectStored(0, u"TKR8 28 /  100-200"_s);
    for (int row = 1; row < Sheets.size(); ++row) {
        QCOMPARE(replacement->results()[row].statusText(), u"未处理"_s);
        expectNoUsage(row);
    }
    expectStored(1, u"/  TKR5 30 "_s);
    expectStored(2, u"TKR5 30 TKR5 30 "_s);
    expectStored(5, u"TKR5 31 TKR5 31 "_s);

    // The rest can still be run; a new run starts without the old stop.
    replacement->run(replacement->runnable(rows));
    QVERIFY(!replacement->stopRequested());
    for (const TReplacementResult &r : replacement->results())
        QCOMPARE(r.statusText(), u"成功"_s);
}

void TestTubeReplacementRun::sheetsChangedMeanwhile()
{
    EndpointSettings settings(TestErp::emulatorPort());
    std::unique_ptr<TTubeReplacement> replacement = listed();
    // Listed as S only; before the run someone puts the tube on its Z covering too.
    m_erp->setParameters(
        m_ids[0], uR"({"p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"TKR5","p321":"30","p319":"0-99"})"_s);
    // Sheet 4 disappears from the ERP.
    m_erp->db().exec(u"DELETE FROM ct_technology WHERE id = ?"_s, {m_ids[3]});

    replacement->run({0, 1, 2, 3, 4}, [&](int row, int, int) {
        if (row != 0)
            return;
        // While the run goes on: sheet 2 no longer uses the tube, sheet 3 gets other ranges.
        m_erp->setParameters(m_ids[1], uR"({"p300":"2","p29":"/","p320":"","p299":"C03","p321":"33"})"_s);
        m_erp->setParameters(
            m_ids[2],
            uR"({"p302":"1","p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"TKR5","p321":"30","p319":"500-600"})"_s);
    });

    const QList<TReplacementResult> &results = replacement->results();
    QCOMPARE(results[0].statusText(), u"成功"_s);
    expectStored(0, u"TKR8 28 TKR8 28 0-99"_s);
    expectUsage(0, {0, NewCode, NewWeight, NewCode, NewWeight});

    QCOMPARE(results[1].statusText(), u"跳过"_s);
    QCOMPARE(results[1].reason, u"工艺单已不再使用纸管 TKR5"_s);
    expectStored(1, u"/  C03 33 "_s);
    expectNoUsage(1);

    QCOMPARE(results[2].statusText(), u"成功"_s);
    expectStored(2, u"TKR8 28 TKR8 28 500-600"_s);

    QCOMPARE(results[3].statusText(), u"跳过"_s);
    QCOMPARE(results[3].reason, u"工艺单已不存在"_s);
    expectNoUsage(3);

    QCOMPARE(results[4].statusText(), u"成功"_s);
    QCOMPARE(results[5].statusText(), u"未处理"_s); // not asked for
    expectStored(5, u"TKR5 31 TKR5 31 "_s);
}

void TestTubeReplacementRun::usageRowRefusedAfterTheErpTookIt()
{
    EndpointSettings settings(TestErp::emulatorPort());
    TestErp::Direct &db = m_erp->db();
    db.exec(u"DROP TRIGGER IF EXISTS tk_test_refuse_usage"_s);
    db.exec(u"CREATE TRIGGER tk_test_refuse_usage BEFORE INSERT ON yt_paper_tube_usage FOR EACH ROW "
            "IF NEW.cy_no = 'TKPG-RT2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'usage refused'; END IF"_s);
    auto dropTrigger = qScopeGuard([&db] { db.exec(u"DROP TRIGGER IF EXISTS tk_test_refuse_usage"_s); });

    std::unique_ptr<TTubeReplacement> replacement = listed();
    replacement->run({1, 2});
    const TReplacementResult &refused = replacement->results()[1];
    QCOMPARE(refused.statusText(), u"待核对"_s);
    QVERIFY(refused.usageMissing());
    QVERIFY2(refused.reason.startsWith(u"ERP 已更新工艺单，但纸管使用记录没有写入："_s), qPrintable(refused.reason));
    QVERIFY2(refused.reason.contains(u"usage refused"_s), qPrintable(refused.reason));
    expectStored(1, u"/  TKR8 28 "_s); // the ERP has it
    expectNoUsage(1);
    QCOMPARE(replacement->results()[2].statusText(), u"成功"_s);

    // The retry writes the usage row only: the ERP is not asked again.
    dropTrigger.dismiss();
    db.exec(u"DROP TRIGGER tk_test_refuse_usage"_s);
    const QByteArray lastRequest = lastUpdateQuery(TestErp::emulatorPort());
    replacement->run({1});
    QCOMPARE(refused.statusText(), u"成功"_s);
    QVERIFY(!refused.usageMissing());
    QCOMPARE(lastUpdateQuery(TestErp::emulatorPort()), lastRequest);
    expectUsage(1, {0, Null, Null, NewCode, NewWeight});
}

void TestTubeReplacementRun::timeOutIsTheReason()
{
    Emulator slow(u"delay:2500"_s);
    EndpointSettings settings(slow.port(), 1);
    std::unique_ptr<TTubeReplacement> replacement = listed();
    // The ERP has not applied the change when the run looks for it a last time.
    replacement->run({0}, [&](int, int, int) { m_erp->setParameters(m_ids[0], Sheets[0].json); });
    const TReplacementResult &result = replacement->results()[0];
    QCOMPARE(result.statusText(), u"待核对"_s);
    QVERIFY2(result.reason.contains(u"在 1 秒内没有应答"_s), qPrintable(result.reason));
    QVERIFY(!result.usageMissing());
    expectNoUsage(0);
}

// The run keeps one connection; when the server drops it between two sheets (a restart), the next
// sheet goes on on a new one.
void TestTubeReplacementRun::connectionDroppedDuringTheRun()
{
    EndpointSettings settings(TestErp::emulatorPort());
    std::unique_ptr<TTubeReplacement> replacement = listed();
    TestErp::Direct &db = m_erp->db();
    int dropped = 0;
    replacement->run({0, 1, 2, 3}, [&](int row, int, int) {
        if (row != 1)
            return;
        // Every other session, the run's among them (the emulator reconnects on its own).
        for (const QVariantList &session : db.rows(
                 u"SELECT ID FROM information_schema.processlist WHERE ID <> CONNECTION_ID() AND USER = 'root'"_s)) {
            db.exec(u"KILL %1"_s.arg(session[0].toLongLong()));
            ++dropped;
        }
    });
    QVERIFY(dropped > 0);
    for (int row = 0; row < 4; ++row)
        QCOMPARE(replacement->results()[row].statusText() + replacement->results()[row].reason, u"成功"_s);
    expectStored(2, u"TKR8 28 TKR8 28 "_s);
    expectUsage(3, {0, NewCode, NewWeight, u"B02"_s, 36});
}

// The ERP applied the change but its answer was lost (too late, or not readable): the sheet fails,
// and the retry finds the sheet carrying exactly what was sent, writes its usage row without asking
// the ERP again (nothing listens any more), and reports it done. A second retry has nothing to do.
void TestTubeReplacementRun::lostAnswerIsCheckedOnRetry_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("answer after the time-out") << u"delay:2500"_s;
    QTest::newRow("answer not JSON") << u"notjson"_s;
}

void TestTubeReplacementRun::lostAnswerIsCheckedOnRetry()
{
    QFETCH(QString, fault);
    std::unique_ptr<TTubeReplacement> replacement = listed();
    // The ERP applies each change only after the run has looked for it a last time.
    QMap<int, QString> appliedLater;
    {
        Emulator lossy(fault);
        EndpointSettings settings(lossy.port(), 1);
        replacement->run({0, 3}, [&](int row, int, int) {
            appliedLater[row] = m_erp->db()
                                    .scalar(u"SELECT parameters_json FROM ct_technology WHERE id = ?"_s, {m_ids[row]})
                                    .toString();
            m_erp->setParameters(m_ids[row], Sheets[row].json);
        });
    }
    const QList<TReplacementResult> &results = replacement->results();
    for (const int row : {0, 3}) {
        QCOMPARE(results[row].statusText(), u"待核对"_s);
        QVERIFY2(results[row].reason.startsWith(u"不知道 ERP 是否已更新工艺单："_s), qPrintable(results[row].reason));
        expectNoUsage(row);
        m_erp->setParameters(m_ids[row], appliedLater[row]);
    }
    expectStored(0, u"TKR8 28 /  100-200"_s); // the ERP has it now
    expectStored(3, u"TKR8 28 B02 36 "_s);

    EndpointSettings nobody(closedPort());
    replacement->run(replacement->runnable({0, 3}));
    for (const int row : {0, 3}) {
        QCOMPARE(results[row].statusText() + u' ' + results[row].reason, u"成功 ERP 已更新（回答丢失后核对）"_s);
        QVERIFY(!results[row].retryable());
    }
    expectUsage(0, {0, NewCode, NewWeight, Null, Null});
    expectUsage(3, {0, NewCode, NewWeight, u"B02"_s, 36});
    QCOMPARE(replacement->runnable({0, 3}), QList<int>{});
}

// A lost answer whose change the sheet does not carry (the ERP did not apply it, or it was undone)
// is sent again on retry.
void TestTubeReplacementRun::lostAnswerNotAppliedIsSentAgain()
{
    std::unique_ptr<TTubeReplacement> replacement = listed();
    {
        Emulator lossy(u"notjson"_s);
        EndpointSettings settings(lossy.port());
        replacement->run({1}, [&](int, int, int) { m_erp->setParameters(m_ids[1], Sheets[1].json); });
    }
    QCOMPARE(replacement->results()[1].statusText(), u"待核对"_s);

    EndpointSettings settings(TestErp::emulatorPort());
    replacement->run({1});
    QCOMPARE(replacement->results()[1].statusText() + replacement->results()[1].reason, u"成功"_s);
    QCOMPARE(lastUpdateQuery(TestErp::emulatorPort()),
             u"tech_id=%1&p29=%2F&p320=&p299=TKR8&p321=28&p319="_s.arg(m_ids[1]).toUtf8());
    expectUsage(1, {0, Null, Null, NewCode, NewWeight});
}

// The ERP applied the change of a lost answer before the run ended (here at once): the run's last
// look finds the sheet carrying exactly what was sent and writes its usage row, also when the run
// was stopped after that sheet, so a program ended right after the run loses nothing.
void TestTubeReplacementRun::lostAnswerAppliedIsSettledBeforeTheRunEnds_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("run to its end") << false;
    QTest::newRow("stopped after the sheet") << true;
}

void TestTubeReplacementRun::lostAnswerAppliedIsSettledBeforeTheRunEnds()
{
    QFETCH(bool, stopped);
    std::unique_ptr<TTubeReplacement> replacement = listed();
    {
        Emulator lossy(u"notjson"_s);
        EndpointSettings settings(lossy.port());
        replacement->run({0, 3}, [&](int, int, int) {
            if (stopped)
                replacement->requestStop();
        });
    }
    const TReplacementResult &first = replacement->results()[0];
    QCOMPARE(first.statusText() + u' ' + first.reason, u"成功 ERP 已更新（回答丢失后核对）"_s);
    expectUsage(0, {0, NewCode, NewWeight, Null, Null});
    QCOMPARE(replacement->results()[3].statusText(), stopped ? u"未处理"_s : u"成功"_s);
}

// The covering the run does not replace goes back exactly as read, also a weight that is no whole
// number of grams; the usage row records such a weight as none, as the page reads it.
void TestTubeReplacementRun::untouchedCoveringGoesBackAsRead_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("after"); // p29 p320 p299 p321 p319 as stored after the run
    QTest::addColumn<QVariantList>("usage");

    QTest::newRow("covering 2 without twist, weight 36.5")
        << uR"({"p294":"1","p29":"TKR5","p320":"30","p299":"B02","p321":"36.5","p319":"100-200"})"_s
        << u"TKR8 28 B02 36.5 100-200"_s << QVariantList{0, NewCode, NewWeight, Null, Null};
    QTest::newRow("weight with its unit") << uR"({"p294":"1","p29":"TKR5","p320":"30","p299":"B02","p321":"36g"})"_s
                                          << u"TKR8 28 B02 36g "_s << QVariantList{0, NewCode, NewWeight, Null, Null};
    QTest::newRow("weight after a blank") << uR"({"p294":"1","p29":"TKR5","p320":"30","p299":"B02","p321":" 36"})"_s
                                          << u"TKR8 28 B02  36 "_s << QVariantList{0, NewCode, NewWeight, Null, Null};
    QTest::newRow("Z tube in use, weight 36.5")
        << uR"({"p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"B02","p321":"36.5"})"_s << u"TKR8 28 B02 36.5 "_s
        << QVariantList{0, NewCode, NewWeight, u"B02"_s, Null};
    QTest::newRow("Z tube in use, weight with a leading zero")
        << uR"({"p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"B02","p321":"036"})"_s << u"TKR8 28 B02 036 "_s
        << QVariantList{0, NewCode, NewWeight, u"B02"_s, 36};
    QTest::newRow("covering 1 without tube, weight 0")
        << uR"({"p300":"2","p29":"/","p320":"0","p299":"TKR5","p321":"30"})"_s << u"/ 0 TKR8 28 "_s
        << QVariantList{0, Null, Null, NewCode, NewWeight};
    QTest::newRow("the replaced covering's own odd weight goes")
        << uR"({"p294":"1","p29":"TKR5","p320":"30.5","p299":"/","p321":"-1"})"_s << u"TKR8 28 / -1 "_s
        << QVariantList{0, NewCode, NewWeight, Null, Null};
}

void TestTubeReplacementRun::untouchedCoveringGoesBackAsRead()
{
    QFETCH(QString, json);
    QFETCH(QString, after);
    QFETCH(QVariantList, usage);
    const QString batch = u"TKPG-RW1"_s;
    const int id = m_erp->addSheet(batch, json);

    EndpointSettings settings(TestErp::emulatorPort());
    TTubeReplacement replacement(OldCode, NewCode, NewWeight, LoadSheetsUsingTube(OldCode));
    int row = -1;
    for (int r = 0; r < replacement.results().size(); ++r)
        if (replacement.results()[r].sheet.batchNum == batch)
            row = r;
    QVERIFY(row >= 0);
    replacement.run({row});
    QCOMPARE(replacement.results()[row].statusText() + replacement.results()[row].reason, u"成功"_s);

    QStringList stored;
    for (const QString &key : {u"p29"_s, u"p320"_s, u"p299"_s, u"p321"_s, u"p319"_s})
        stored << m_erp->parameter(id, key).toString();
    QCOMPARE(stored.join(u' '), after);
    const QVariantList actual = m_erp->todaysUsage(batch);
    QVERIFY(!actual.isEmpty());
    for (int i = 0; i < usage.size(); ++i) {
        if (usage[i].isValid())
            QCOMPARE(actual.at(i + 1).toString(), usage[i].toString());
        else
            QVERIFY2(actual.at(i + 1).isNull(),
                     qPrintable(u"column %1: %2"_s.arg(i + 1).arg(actual.at(i + 1).toString())));
    }
}

// Another session holds the usage table locked (a backup): the usage row's statement gives up after
// the session's lock wait with a plain sentence, the sheet is listed as missing its usage row, and
// the retry writes the row only.
void TestTubeReplacementRun::usageRowWaitsForALockNoLongerThanTheLockWait()
{
    EndpointSettings endpoint(TestErp::emulatorPort());
    const TAppSettings saved = AppSettings::current();
    TAppSettings settings = saved;
    settings.ErpDbReadWriteTimeoutSeconds = 3; // a lock wait of one second
    AppSettings::install(settings);
    const auto restore = qScopeGuard([&saved] { AppSettings::install(saved); });

    std::unique_ptr<TTubeReplacement> replacement = listed();
    auto backup = std::make_unique<TestErp::TableLock>(u"yt_paper_tube_usage"_s);
    QElapsedTimer timer;
    timer.start();
    qint64 firstSheet = -1;
    replacement->run({1, 2}, [&](int row, int, int) {
        if (row != 1)
            return;
        firstSheet = timer.elapsed();
        backup.reset(); // the backup ends before the next sheet
    });
    QVERIFY2(firstSheet >= 0 && firstSheet < 3000, qPrintable(QString::number(firstSheet)));
    const TReplacementResult &locked = replacement->results()[1];
    QCOMPARE(locked.statusText(), u"待核对"_s);
    QVERIFY(locked.usageMissing());
    QVERIFY2(locked.reason.startsWith(u"ERP 已更新工艺单，但纸管使用记录没有写入：数据正被其他人修改，请稍后重试\n"_s),
             qPrintable(locked.reason));
    expectStored(1, u"/  TKR8 28 "_s); // the ERP has it
    expectNoUsage(1);
    QCOMPARE(replacement->results()[2].statusText() + replacement->results()[2].reason, u"成功"_s);
    expectUsage(2, {1, NewCode, NewWeight, NewCode, NewWeight});

    // The retry writes the usage row only: the ERP is not asked again.
    const QByteArray lastRequest = lastUpdateQuery(TestErp::emulatorPort());
    replacement->run({1});
    QCOMPARE(locked.statusText() + locked.reason, u"成功"_s);
    QVERIFY(!locked.usageMissing());
    QCOMPARE(lastUpdateQuery(TestErp::emulatorPort()), lastRequest);
    expectUsage(1, {0, Null, Null, NewCode, NewWeight});
}

// The system asks the program to end during a run (here between two sheets): the run stops before
// the next sheet, as after 停止, and the end is carried out once the run is over.
void TestTubeReplacementRun::systemEndStopsTheRunAfterTheSheet()
{
    EndpointSettings endpoint(TestErp::emulatorPort());
    std::unique_ptr<TTubeReplacement> replacement = listed();
    int ends = 0;
    int endsDuringTheRun = -1;
    replacement->run({0, 1, 2}, [&](int row, int, int) {
        if (row == 0)
            TSystemEndHold::requestEnd([&ends] { ++ends; });
        endsDuringTheRun = ends;
    });
    QCOMPARE(endsDuringTheRun, 0);
    QCOMPARE(ends, 0);
    QCOMPARE(replacement->results()[0].statusText(), u"成功"_s);
    expectUsage(0, {0, NewCode, NewWeight, Null, Null});
    QCOMPARE(replacement->results()[1].statusText(), u"未处理"_s);
    QCOMPARE(replacement->results()[2].statusText(), u"未处理"_s);
    expectStored(1, u"/  TKR5 30 "_s);
    QCoreApplication::processEvents();
    QCOMPARE(ends, 1);
    QVERIFY(!TSystemEndHold::isEndPending());
}

// Every outcome of a sheet's change in a run: the sheet's result, the journal's state when the run
// is over (the run looks once more at an unknown outcome before it ends), and the end a check of the
// open changes gives it (twice: the second changes nothing). Never more than one usage row.
void TestTubeReplacementRun::outcomesOfARun_data()
{
    QTest::addColumn<QString>("fault"); // "down": nothing listens; %1: the sheet's id
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("settled");
    QTest::addColumn<int>("rows");
    using S = TErpChangeEntry::State;

    QTest::newRow("the ERP's refusal") << u"fail-tech:%1"_s << u"失败"_s << int(S::Refused) << int(S::Refused) << 0;
    QTest::newRow("HTTP 404") << u"http404"_s << u"失败"_s << int(S::Refused) << int(S::Refused) << 0;
    QTest::newRow("never sent") << u"down"_s << u"失败"_s << int(S::Refused) << int(S::Refused) << 0;
    QTest::newRow("HTTP 502 after applying")
        << u"http502-applied"_s << u"成功"_s << int(S::Taken) << int(S::Taken) << 1;
    QTest::newRow("HTTP 502 without applying")
        << u"http502"_s << u"待核对"_s << int(S::Unknown) << int(S::NotApplied) << 0;
    QTest::newRow("not JSON") << u"notjson"_s << u"成功"_s << int(S::Taken) << int(S::Taken) << 1;
    QTest::newRow("time-out") << u"hold"_s << u"成功"_s << int(S::Taken) << int(S::Taken) << 1;
    QTest::newRow("connection cut after sending")
        << u"cut-applied"_s << u"成功"_s << int(S::Taken) << int(S::Taken) << 1;
}

void TestTubeReplacementRun::outcomesOfARun()
{
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(int, state);
    QFETCH(int, settled);
    QFETCH(int, rows);

    std::unique_ptr<TTubeReplacement> replacement = listed();
    {
        std::unique_ptr<Emulator> emulator =
            fault == u"down" ? nullptr : std::make_unique<Emulator>(fault.arg(m_ids[0]));
        EndpointSettings settings(emulator ? emulator->port() : closedPort(), 1);
        replacement->run({0});
    }
    const TReplacementResult &r = replacement->results()[0];
    QCOMPARE(r.statusText(), result);
    QCOMPARE(int(r.change.state), state);
    QCOMPARE(int(TErpChangeJournal::instance().entry(r.change.id)->state), state);
    QCOMPARE(m_erp->usageRowCount(Sheets[0].batch), rows);

    EndpointSettings nobody(closedPort(), 1);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(SettleOpenErpChanges(TErpChangeJournal::instance()).open, 0);
        QCOMPARE(int(TErpChangeJournal::instance().entry(r.change.id)->state), settled);
        QCOMPARE(m_erp->usageRowCount(Sheets[0].batch), rows);
    }
    if (rows > 0)
        expectUsage(0, {0, NewCode, NewWeight, Null, Null});
}

// The dialog is closed (the replacement dropped) while changes are unknown, and the ERP applies them
// only afterwards: the journal keeps them, and the program's later check writes each row once.
void TestTubeReplacementRun::runDroppedWithUnknownChanges()
{
    QMap<int, QString> appliedLater;
    {
        std::unique_ptr<TTubeReplacement> replacement = listed();
        Emulator lossy(u"http502-applied"_s);
        EndpointSettings settings(lossy.port(), 1);
        replacement->run({0, 3}, [&](int row, int, int) {
            appliedLater[row] = m_erp->db()
                                    .scalar(u"SELECT parameters_json FROM ct_technology WHERE id = ?"_s, {m_ids[row]})
                                    .toString();
            m_erp->setParameters(m_ids[row], Sheets[row].json);
        });
        for (const int row : {0, 3})
            QCOMPARE(replacement->results()[row].statusText(), u"待核对"_s);
    }
    QCOMPARE(TErpChangeJournal::instance().openCount(), 2);
    for (const int row : {0, 3}) {
        expectNoUsage(row);
        m_erp->setParameters(m_ids[row], appliedLater[row]);
    }
    EndpointSettings nobody(closedPort(), 1);
    QCOMPARE(SettleOpenErpChanges(TErpChangeJournal::instance()).open, 0);
    QCOMPARE(TErpChangeJournal::instance().openCount(), 0);
    expectUsage(0, {0, NewCode, NewWeight, Null, Null});
    expectUsage(3, {0, NewCode, NewWeight, u"B02"_s, 36});
}

TK_TEST_MAIN_ERP_WITH(TestTubeReplacementRun, TCurlGlobal)
#include "tst_tube_replacement_run.moc"
