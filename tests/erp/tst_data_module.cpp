/*
 * Drives one shared TfmDM through its rules and judges the result by what was logged and what
 * another session sees. The module reads m_now as its clock through upTimeSeconds, so a test ages
 * the connection by adding seconds and calls tmKeepConnectionTimer() itself instead of waiting.
 * LogWatch collects the log lines of one step, and TestErp::Direct works beside the tested
 * connection, killing its session or counting committed rows. Since the module outlives the single
 * case, init() puts back settings, transaction and table before each one.
 */
#include "tests/erp/log_watch.h"
#include "tests/support/test_erp.h"

#include "erp/dm.h"
#include "erp/erpdb.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/app_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

// The data module against the test ERP: the keep-alive rule on a fake clock, the statement log,
// reconnecting after a lost server connection, TErpDB's rollback and the network-location gate.
class TestDataModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Qt Test runs the slots in the order of their declaration, and this case needs an ErpDB that
    // was never opened, so it has to stay ahead of the others.
    void keepAliveWaitsForFirstConnect();
    void keepAliveTick_data();
    void keepAliveTick();
    void activityRefreshesMark_data();
    void activityRefreshesMark();
    void failedKeepAliveLeavesTimerOff_data();
    void failedKeepAliveLeavesTimerOff();
    void logLines();
    void reopensLostConnection_data();
    void reopensLostConnection();
    void lostTransactionIsReported_data();
    void lostTransactionIsReported();
    void erpDbFreedWithoutCommit_data();
    void erpDbFreedWithoutCommit();
    void connectionCharset_data();
    void connectionCharset();
    void gate_data();
    void gate();

private:
    // A statement as the pages run it: a query on ErpDB in ErpDBTran, then commit.
    QVariant selectOnErpDB(const QString &sql);
    qint64 connectionId(TSqlConnection *connection);
    static int keepAliveCount(const LogWatch &watch);

    std::unique_ptr<TfmDM> m_dm;
    qint64 m_now = 1000;
};

void TestDataModule::initTestCase()
{
    m_dm = std::make_unique<TfmDM>();
    m_dm->upTimeSeconds = [this] { return m_now; };
    TestErp::Direct direct;
    direct.exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_dm"));
    // InnoDB, because the rollback cases count rows after an uncommitted insert; an engine without
    // transactions would keep them.
    direct.exec(
        QStringLiteral("CREATE TABLE tk_test_dm (id INT NOT NULL PRIMARY KEY, txt VARCHAR(20) NULL) ENGINE=InnoDB"));
}

void TestDataModule::cleanupTestCase()
{
    m_dm.reset();
    TestErp::Direct().exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_dm"));
}

void TestDataModule::init()
{
    AppSettings::install(TestErp::settings());
    // A transaction can be left over from the keepAliveTick() rows that hold one active, or from a
    // case that stopped at a failed check. Its row locks could block the DELETE below, which comes
    // from another session.
    if (m_dm->ErpDBTran->active())
        m_dm->ErpDBTran->rollback();
    TestErp::Direct().exec(QStringLiteral("DELETE FROM tk_test_dm"));
}

// Leaves no transaction open, and takes the value out before close(). The statement and the commit
// set ErpDB's tag to the present m_now, which the keep-alive cases use as their starting point.
QVariant TestDataModule::selectOnErpDB(const QString &sql)
{
    TSqlQuery query;
    query.setConnection(m_dm->ErpDB);
    query.setTransaction(m_dm->ErpDBTran);
    query.setSQL(sql);
    query.open();
    const QVariant value = query.value(0, 0);
    query.close();
    m_dm->ErpDBTran->commit();
    return value;
}

namespace {

// The client library's "server has gone away" and "lost connection during query".
const QList<int> lostCodes{2006, 2013};

} // namespace

// Counts keep-alive statements only. A plain search for the text would also hit the "SELECT 1 + 1"
// that keepAliveTick() runs, so the line must end right after the 1.
int TestDataModule::keepAliveCount(const LogWatch &watch)
{
    int n = 0;
    for (const QString &line : watch.linesWith(QStringLiteral("[Execute] SELECT 1")))
        n += line.endsWith(QStringLiteral("DATABASE > newcrm: [Execute] SELECT 1")) ? 1 : 0;
    return n;
}

// Asks over the connection itself, so the number belongs to the session now in use, and on ErpDB
// the question counts as activity. Answers -1 when no row comes back.
qint64 TestDataModule::connectionId(TSqlConnection *connection)
{
    QSqlQuery q = connection->run(QStringLiteral("SELECT CONNECTION_ID()"));
    return q.next() ? q.value(0).toLongLong() : -1;
}

void TestDataModule::keepAliveWaitsForFirstConnect()
{
    // Runs first: nothing has touched ErpDB yet.
    QVERIFY(!m_dm->ErpDB->connected());
    QVERIFY(!m_dm->tmKeepConnection->isActive());
    QCOMPARE(m_dm->tmKeepConnection->interval(), 30000);
    LogWatch watch;
    // 1000 s is far over the idle limit, yet the tick must neither send anything nor open the
    // connection: before the first connect there is nothing to keep alive.
    m_now += 1000;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 0);
    QVERIFY(!m_dm->ErpDB->connected());

    QCOMPARE(selectOnErpDB(QStringLiteral("SELECT 7")).toInt(), 7);
    QVERIFY(m_dm->tmKeepConnection->isActive());
    QCOMPARE(m_dm->ErpDB->tag, m_now);
}

// The limit is passed only above 60 s: 60 sends nothing, 61 does. An active transaction holds the
// statement back even after an hour.
void TestDataModule::keepAliveTick_data()
{
    QTest::addColumn<int>("idleSeconds");
    QTest::addColumn<bool>("transactionActive");
    QTest::addColumn<bool>("sent");

    QTest::newRow("30 s") << 30 << false << false;
    QTest::newRow("60 s") << 60 << false << false;
    QTest::newRow("61 s") << 61 << false << true;
    QTest::newRow("one hour") << 3600 << false << true;
    QTest::newRow("61 s, transaction active") << 61 << true << false;
    QTest::newRow("one hour, transaction active") << 3600 << true << false;
}

// Runs a statement to set the mark, moves the clock and calls the timer's handler. With activity
// at 5000 and 61 idle seconds the clock reads 5061, one SELECT 1 goes out and the tag becomes
// 5061; with 60 it reads 5060, nothing is sent and the tag stays 5000.
void TestDataModule::keepAliveTick()
{
    QFETCH(int, idleSeconds);
    QFETCH(bool, transactionActive);
    QFETCH(bool, sent);

    m_now += 1000;
    const qint64 activity = m_now;
    selectOnErpDB(QStringLiteral("SELECT 1 + 1"));
    QCOMPARE(m_dm->ErpDB->tag, activity);
    if (transactionActive)
        m_dm->ErpDBTran->startTransaction();

    LogWatch watch;
    m_now = activity + idleSeconds;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), sent ? 1 : 0);
    QCOMPARE(m_dm->ErpDB->tag, sent ? m_now : activity);
    QVERIFY(m_dm->tmKeepConnection->isActive());
    QCOMPARE(m_dm->ErpDBTran->active(), transactionActive);
    if (sent) {
        // Sent inside ErpDBTran, which is committed right after.
        const QStringList lines = watch.linesWith(QStringLiteral("DATABASE > newcrm: "));
        // Two lines in all: starting ErpDBTran writes none with this prefix.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("[Execute] SELECT 1")));
        QVERIFY(lines[1].contains(QStringLiteral("[Commit]")));
        // The tick right after sends nothing more.
        m_dm->tmKeepConnectionTimer();
        QCOMPARE(keepAliveCount(watch), 1);
    }
}

void TestDataModule::activityRefreshesMark_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("Execute") << "Execute";
    QTest::newRow("Commit") << "Commit";
    QTest::newRow("RollBack") << "RollBack";
}

// Shows that each kind of event sets the mark anew. SELECT 3 leaves a mark 50 s older; if the
// event did not refresh it, the tick at activity + 60 would see 110 idle seconds and send. Only
// with the new mark is it silent at 60 and sends at 61.
void TestDataModule::activityRefreshesMark()
{
    QFETCH(QString, event);
    m_now += 1000;
    selectOnErpDB(QStringLiteral("SELECT 3"));
    m_now += 50;
    const qint64 activity = m_now;
    LogWatch events;
    if (event == QLatin1String("Execute")) {
        m_dm->ErpDB->run(QStringLiteral("SELECT 4"));
    } else {
        m_dm->ErpDBTran->startTransaction();
        if (event == QLatin1String("Commit"))
            m_dm->ErpDBTran->commit();
        else
            m_dm->ErpDBTran->rollback();
    }
    // Exactly the one event of that kind, and nothing else that could refresh the mark.
    QCOMPARE(events.linesWith(QStringLiteral("DATABASE > newcrm: [")).size(), 1);
    QCOMPARE(events.count(QStringLiteral("[%1]").arg(event)), 1);
    QCOMPARE(m_dm->ErpDB->tag, activity);
    QVERIFY(m_dm->tmKeepConnection->isActive());

    LogWatch watch;
    m_now = activity + 60;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 0);
    m_now = activity + 61;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 1);
}

void TestDataModule::failedKeepAliveLeavesTimerOff_data()
{
    QTest::addColumn<bool>("selectFails");
    // One of these is enough: the client library reports a killed session with either text,
    // depending on when it notices the loss.
    QTest::addColumn<QStringList>("causes");
    QTest::addColumn<QString>("firstLines"); // what the user reads before the server's text
    const QString lost = QStringLiteral("与 ERP 数据库的连接已断开。\n无法连接 ERP 数据库服务器 127.0.0.1:%1，"
                                        "程序会在下一次操作时重新连接\n")
                             .arg(TestErp::settings().ErpDbPort);
    // Inside an XA transaction START TRANSACTION is refused (ER_XAER_RMFAIL).
    QTest::newRow("transaction start refused")
        << false << QStringList{u"XAER_RMFAIL"_s} << QStringLiteral("检查与 ERP 数据库的连接时出错。\n");
    // The session dies between START TRANSACTION and "SELECT 1": the statement itself fails.
    QTest::newRow("SELECT 1 fails") << true << QStringList{u"lost connection"_s, u"gone away"_s} << lost;
}

// Lets the keep-alive fail in one of two places and checks the same aftermath: one report, timer
// off, no active transaction, and timer and mark back with the next statement. For a failing
// SELECT 1 the log handler kills the session while the statement is being logged; for a refused
// start an XA transaction is opened on the session beforehand.
void TestDataModule::failedKeepAliveLeavesTimerOff()
{
    QFETCH(bool, selectFails);
    QFETCH(QStringList, causes);
    QFETCH(QString, firstLines);
    m_now += 1000;
    selectOnErpDB(QStringLiteral("SELECT 5"));
    const qint64 session = connectionId(m_dm->ErpDB);
    bool killed = false;
    if (selectFails) {
        m_dm->ErpDB->setLogHandler(
            [&](TSqlConnection *c, TDBEventType t, const QString &m) {
                // The module's own handling still has to happen, since the checks below read its
                // tag and its timer.
                m_dm->DBLog(c, t, m);
                // The event comes before the statement reaches the server, so the kill makes
                // SELECT 1 itself fail. The flag limits it to one kill: the last tick of this case
                // sends SELECT 1 again with this handler still set, and by then the session no
                // longer exists.
                if (t == TDBEventType::Execute && m == QStringLiteral("SELECT 1") && !killed) {
                    killed = true;
                    TestErp::Direct().exec(QStringLiteral("KILL CONNECTION %1").arg(session));
                }
            },
            {TDBEventType::Execute, TDBEventType::Commit, TDBEventType::RollBack, TDBEventType::ParamValue,
             TDBEventType::ActualSQL});
    } else {
        m_dm->ErpDB->run(QStringLiteral("XA START 'tk_test_keep_alive'"));
    }
    // A failed QVERIFY or QCOMPARE returns at once, so a guard puts the handlers back. Declared
    // after session and killed, it runs before they go out of scope, which matters because the log
    // handler refers to them.
    const auto restore = qScopeGuard([this] {
        m_dm->ErpDB->setLogHandler(
            [this](TSqlConnection *c, TDBEventType t, const QString &m) { m_dm->DBLog(c, t, m); },
            {TDBEventType::Execute, TDBEventType::Commit, TDBEventType::RollBack, TDBEventType::ParamValue,
             TDBEventType::ActualSQL});
        setErrorReportHandler({});
    });
    QStringList reported;
    setErrorReportHandler([&](const QString &text) {
        reported << text;
        QVERIFY(!m_dm->tmKeepConnection->isActive()); // off while the report is shown
    });

    m_now += 61;
    m_dm->tmKeepConnectionTimer(); // reports, does not throw: it is a timer's handler
    QCOMPARE(killed, selectFails);
    QCOMPARE(reported.size(), 1);
    bool known = false;
    for (const QString &cause : causes)
        known = known || reported.first().contains(cause, Qt::CaseInsensitive);
    QVERIFY2(known, qPrintable(reported.first()));
    QVERIFY2(reported.first().startsWith(firstLines), qPrintable(reported.first()));
    QVERIFY(!m_dm->tmKeepConnection->isActive());
    QVERIFY(!m_dm->ErpDBTran->active());
    QCOMPARE(m_dm->ErpDB->tag, m_now); // the mark was taken before the statement

    // The next statement switches the timer on again and refreshes the mark.
    m_now += 5;
    if (selectFails) {
        selectOnErpDB(QStringLiteral("SELECT 6")); // the connection is mended on its next use
    } else {
        // The session survived in this row and still holds the XA transaction, which has to be
        // ended and rolled back before START TRANSACTION is accepted again. Both statements are
        // ordinary activity, so they also bring back timer and mark.
        m_dm->ErpDB->run(QStringLiteral("XA END 'tk_test_keep_alive'"));
        m_dm->ErpDB->run(QStringLiteral("XA ROLLBACK 'tk_test_keep_alive'"));
    }
    QVERIFY(m_dm->tmKeepConnection->isActive());
    QCOMPARE(m_dm->ErpDB->tag, m_now);

    LogWatch watch;
    m_now += 61;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 1);
    QVERIFY(m_dm->tmKeepConnection->isActive());
}

// Runs one query with awkward values and checks the three lines it leaves, Execute, ParamValue and
// Commit, first as the logger returns them and then in the file. Line breaks in the SQL or in a
// value must come out escaped, or the line count and the anchored patterns would no longer match.
void TestDataModule::logLines()
{
    LogWatch watch;
    {
        TSqlQuery query;
        query.setConnection(m_dm->ErpDB);
        query.setTransaction(m_dm->ErpDBTran);
        query.setSQL(QStringLiteral("SELECT pt_code FROM yt_paper_tube WHERE pt_code = :code OR pt_id = :id\r\n"
                                    "OR pt_spec = :spec"));
        query.setParam(QStringLiteral("code"), QStringLiteral("红'纸管"));
        query.setParam(QStringLiteral("id"), 1);
        // A value that would end its line and plant a commit of its own.
        query.setParam(QStringLiteral("spec"),
                       QStringLiteral("x\\\r\n2026-01-01 00:00:00.000 [DEBUG] DATABASE > newcrm: [Commit]") +
                           QChar(0x2028));
        query.open();
        query.close();
        m_dm->ErpDBTran->commit();
    }
    // Anchored at the start, so a stamp inside a value cannot pass for the line's own.
    const QString stamp = QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[DEBUG\] )");
    const QStringList lines = watch.linesWith(QStringLiteral("DATABASE > "));
    QCOMPARE(lines.size(), 3);
    const QRegularExpression execute(
        stamp +
        QRegularExpression::escape(u"DATABASE > newcrm: [Execute] SELECT pt_code FROM yt_paper_tube WHERE "
                                   "pt_code = :code OR pt_id = :id\\r\\nOR pt_spec = :spec"_s) +
        u'$');
    QVERIFY2(execute.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    const QRegularExpression params(stamp + QRegularExpression::escape(u"DATABASE > newcrm: [ParamValue] "_s));
    QVERIFY2(params.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains(QStringLiteral("code = '红\\'纸管'")), qPrintable(lines[1]));
    QVERIFY(lines[1].contains(QStringLiteral("id = 1")));
    // The value's single backslash is logged doubled and its CR and LF as \r and \n, so an escaped
    // break can be told from a value that held those very characters. U+2028 is escaped as well,
    // and the planted commit stays inside this line.
    QVERIFY2(
        lines[1].endsWith(u"spec = 'x\\\\\\r\\n2026-01-01 00:00:00.000 [DEBUG] DATABASE > newcrm: [Commit]\\u2028'"_s),
        qPrintable(lines[1]));
    const QRegularExpression commit(stamp + QRegularExpression::escape(u"DATABASE > newcrm: [Commit] "_s));
    QVERIFY2(commit.match(lines[2]).hasMatch(), qPrintable(lines[2]));

    // The real file in the configuration folder holds the same lines, and nowhere the server's host
    // or password, although this run connected and reconnected several times before.
    QFile file(AppLogger().fileName());
    QVERIFY(file.fileName().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The last line may stand at the very end of the file without a line break, hence the second
    // test.
    for (const QString &line : lines)
        QVERIFY(text.contains(line + QStringLiteral("\r\n")) || text.endsWith(line));
    // Counts all lines after the mark, not just those of the database: the query wrote nothing
    // else.
    QCOMPARE(watch.fileLines().size(), 3);
    const TAppSettings s = TestErp::settings();
    QVERIFY(!text.contains(s.ErpDbHost));
    QVERIFY(!text.contains(s.ErpDbPassword));
    QVERIFY(!text.contains(QStringLiteral("localhost")));
    // Only the kinds the data module logs.
    static const QRegularExpression kind(QStringLiteral(R"(DATABASE > newcrm: \[(\w+)\])"));
    const QStringList logged{u"Execute"_s, u"Commit"_s, u"RollBack"_s, u"ParamValue"_s, u"ActualSQL"_s};
    for (auto it = kind.globalMatch(text); it.hasNext();) {
        const QString k = it.next().captured(1);
        QVERIFY2(logged.contains(k), qPrintable(k));
    }
}

void TestDataModule::reopensLostConnection_data()
{
    QTest::addColumn<bool>("erpDb");      // ErpDB of the data module, else a TErpDB
    QTest::addColumn<bool>("timeOut");    // the server ends the idle session, else it is killed
    QTest::addColumn<bool>("parameters"); // the first statement after the loss has parameters
    // Where this is true the first statement after the loss throws; where it is false that
    // statement must already succeed on a new session.
    QTest::addColumn<bool>("firstFails");

    // ErpDB asks the client library to reconnect by itself; a TErpDB reports the loss once.
    QTest::newRow("ErpDB, killed") << true << false << false << false;
    QTest::newRow("ErpDB, killed, parameters") << true << false << true << false;
    QTest::newRow("ErpDB, timed out") << true << true << false << false;
    QTest::newRow("TErpDB, killed") << false << false << false << true;
    QTest::newRow("TErpDB, killed, parameters") << false << false << true << true;
    QTest::newRow("TErpDB, timed out") << false << true << false << true;
}

// Ends the session behind the connection's back and tells by the session number whether a new one
// answers. ErpDB has to go on at once; a TErpDB fails once with a lost-connection code and opens a
// new session on its next use.
void TestDataModule::reopensLostConnection()
{
    QFETCH(bool, erpDb);
    QFETCH(bool, timeOut);
    QFETCH(bool, parameters);
    QFETCH(bool, firstFails);
    std::unique_ptr<TErpDB> own;
    TSqlConnection *connection = m_dm->ErpDB;
    if (!erpDb) {
        own = std::make_unique<TErpDB>();
        connection = own.get();
    }
    const qint64 before = connectionId(connection);
    QVERIFY(before > 0);
    if (timeOut) {
        // The server closes a session idle for 1 s, and 2.5 s leaves it time to do so. The fake
        // clock stands still meanwhile, so a real tick of the keep-alive timer would find no idle
        // time and send nothing.
        connection->run(QStringLiteral("SET SESSION wait_timeout = 1"));
        QTest::qWait(2500);
    } else {
        TestErp::Direct().exec(QStringLiteral("KILL CONNECTION %1").arg(before));
    }

    // Adding :zero gives the statement a parameter and leaves the session number as it is.
    const auto probe = [&] {
        QSqlQuery q = parameters ? connection->run(QStringLiteral("SELECT CONNECTION_ID() + :zero"),
                                                   {{QStringLiteral("zero"), 0}})
                                 : connection->run(QStringLiteral("SELECT CONNECTION_ID()"));
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    if (firstFails) {
        try {
            probe();
            QFAIL("the lost connection went unnoticed");
        } catch (const EDatabaseError &e) {
            QVERIFY2(lostCodes.contains(e.errorCode()),
                     qPrintable(QString::number(e.errorCode()) + u' ' + e.message()));
        }
    }
    for (int i = 0; i < 3; ++i) {
        const qint64 after = probe();
        QVERIFY(after > 0);
        QVERIFY(after != before);
    }
    // Work in a transaction goes on as well.
    if (erpDb) {
        QCOMPARE(selectOnErpDB(QStringLiteral("SELECT 8")).toInt(), 8);
    } else {
        TSqlQuery *query = own->NewQuery();
        own->StartTransaction();
        query->setSQL(QStringLiteral("INSERT INTO tk_test_dm(id) VALUES(:id)"));
        query->setParam(QStringLiteral("id"), 1);
        query->execSQL();
        own->Commit();
        // Counted over a separate session, which sees the row only if the commit reached the
        // server.
        QCOMPARE(TestErp::Direct().scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), 1);
    }
}

void TestDataModule::lostTransactionIsReported_data()
{
    QTest::addColumn<bool>("erpDb");
    QTest::newRow("ErpDB") << true;
    QTest::newRow("TErpDB") << false;
}

// Kills the session between an insert and its commit. Row 5 must be gone and the commit must say
// so; row 6, written on the next session, must then be found in the table.
void TestDataModule::lostTransactionIsReported()
{
    // Work of a transaction whose session was lost is gone: its commit must fail, even where the
    // client library reconnects by itself.
    QFETCH(bool, erpDb);
    std::unique_ptr<TErpDB> own;
    TSqlConnection *connection = m_dm->ErpDB;
    TSqlTransaction *transaction = m_dm->ErpDBTran;
    if (!erpDb) {
        own = std::make_unique<TErpDB>();
        connection = own.get();
        transaction = own->Transaction();
    }
    transaction->startTransaction();
    connection->run(QStringLiteral("INSERT INTO tk_test_dm(id) VALUES(:id)"), {{QStringLiteral("id"), 5}});
    // The number is asked for on the connection inside the transaction, so the session killed is
    // the one that holds the uncommitted row.
    TestErp::Direct().exec(QStringLiteral("KILL CONNECTION %1").arg(connectionId(connection)));
    try {
        transaction->commit();
        QFAIL("the commit of a lost transaction succeeded");
    } catch (const EDatabaseError &e) {
        QVERIFY2(lostCodes.contains(e.errorCode()), qPrintable(QString::number(e.errorCode()) + u' ' + e.message()));
    }
    // A failed commit still has to leave the transaction inactive, so that startTransaction()
    // below can begin anew.
    QVERIFY(!transaction->active());
    transaction->rollback(); // what the callers do on an error: nothing left to roll back
    QCOMPARE(TestErp::Direct().scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), 0);

    // The next transaction works on a new session.
    transaction->startTransaction();
    connection->run(QStringLiteral("INSERT INTO tk_test_dm(id) VALUES(:id)"), {{QStringLiteral("id"), 6}});
    transaction->commit();
    QCOMPARE(TestErp::Direct().scalar(QStringLiteral("SELECT id FROM tk_test_dm")).toInt(), 6);
}

void TestDataModule::erpDbFreedWithoutCommit_data()
{
    QTest::addColumn<bool>("explicitStart");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<int>("rowsAfter");

    QTest::newRow("started, not committed") << true << false << 0;
    // Without StartTransaction() the first execSQL() starts the transaction itself, so these rows
    // are lost too.
    QTest::newRow("implicit start, not committed") << false << false << 0;
    QTest::newRow("committed") << true << true << 2;
}

// The inner block ends the life of db and with it the transaction: uncommitted rows 1 and 2 are
// rolled back and the count is 0, while after Commit() it is 2. The direct session lives outside
// the block, because it has to look both before and after.
void TestDataModule::erpDbFreedWithoutCommit()
{
    QFETCH(bool, explicitStart);
    QFETCH(bool, commit);
    QFETCH(int, rowsAfter);
    TestErp::Direct direct;
    {
        TErpDB db;
        TSqlQuery *query = db.NewQuery();
        if (explicitStart)
            db.StartTransaction();
        query->setSQL(QStringLiteral("INSERT INTO tk_test_dm(id, txt) VALUES(:id, :txt)"));
        for (int id = 1; id <= 2; ++id) {
            query->setParam(QStringLiteral("id"), id);
            query->setParam(QStringLiteral("txt"), QStringLiteral("行%1").arg(id));
            query->execSQL();
        }
        QVERIFY(db.Transaction()->active());
        // Not visible to anybody else before the commit.
        QCOMPARE(direct.scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), 0);
        if (commit)
            db.Commit();
    }
    QCOMPARE(direct.scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), rowsAfter);
}

void TestDataModule::connectionCharset_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<bool>("accepted");
    // The accepted names, in either case of letters, all lead to a utf8mb4 session, as
    // connectionCharset() reads back from the server.
    QTest::newRow("utf8") << "utf8" << true;
    QTest::newRow("utf8mb3") << "UTF8MB3" << true;
    QTest::newRow("utf8mb4") << "utf8mb4" << true;
    // Qt's driver would go on sending and reading UTF-8 on a gbk session: every Chinese text garbled.
    QTest::newRow("gbk") << "gbk" << false;
    QTest::newRow("latin1") << "latin1" << false;
}

// The session speaks utf8mb4 or there is no session: a character set that cannot be used leaves
// the connection unconnected (the next use tries again), never open with the server's default.
void TestDataModule::connectionCharset()
{
    QFETCH(QString, charset);
    QFETCH(bool, accepted);
    TAppSettings s = TestErp::settings();
    s.ErpDbCharset = charset;
    AppSettings::install(s);
    TErpDB db;
    // Asks the session for its three character sets and for a length. The emoji takes four bytes
    // in UTF-8 and so needs utf8mb4; read correctly the text has 3 characters, while a latin1
    // session would count its 3 + 3 + 4 = 10 bytes.
    const QString sql = QStringLiteral("SELECT CONCAT(@@character_set_client, ' ', @@character_set_connection, ' ', "
                                       "@@character_set_results, ' ', CHAR_LENGTH('纸管😀'))");
    // The second round shows that the outcome lasts: an accepted session goes on working, and a
    // refusal comes again instead of leaving a connection that the next use would take.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (accepted) {
            QSqlQuery q = db.run(sql);
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("utf8mb4 utf8mb4 utf8mb4 3"));
            QVERIFY(db.connected());
            continue;
        }
        try {
            db.run(sql);
            QFAIL("a session in another character set than utf8mb4 was used");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains(charset), qPrintable(e.message()));
        }
        QVERIFY(!db.connected());
    }
}

void TestDataModule::gate_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the local address") << "127.0.0.1" << true;
    QTest::newRow("address and colon") << "127.0.0.1:" << true;
    QTest::newRow("another network") << "10.9.8." << false;
    QTest::newRow("empty") << "" << true;
}

// Lets CheckNetworkLocation() open the closed connection and compares its answer with the row. The
// other checks hold for a refused address as well: the connection stays open, and one transaction
// is started and committed.
void TestDataModule::gate()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    TAppSettings s = TestErp::settings();
    s.GateAddress = address;
    AppSettings::install(s);

    // The gate is the first use of the connection at start: it opens it itself.
    m_dm->ErpDB->close();
    QVERIFY(!m_dm->ErpDB->connected());
    LogWatch watch;
    QCOMPARE(m_dm->CheckNetworkLocation(), accepted);
    QVERIFY(m_dm->ErpDB->connected());
    // Its own transaction was started once and committed once.
    const QStringList started = watch.linesWith(QStringLiteral(" START TRANSACTION"));
    QCOMPARE(started.size(), 1);
    // Fields are counted from the end: in a line ending in "newcrm_trans1 START TRANSACTION", -1
    // is TRANSACTION, -2 is START and -3 the transaction's name.
    const QString name = started.first().section(QLatin1Char(' '), -3, -3);
    QVERIFY2(name.startsWith(QStringLiteral("newcrm_trans")), qPrintable(name));
    // Looked up by the name found above, so the commit must belong to the transaction that was
    // started.
    QCOMPARE(watch.count(QStringLiteral("[Commit] Commit ") + name), 1);
}

TK_TEST_MAIN_ERP(TestDataModule)
#include "tst_data_module.moc"
