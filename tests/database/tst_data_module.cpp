/*
 * Exercises the data module and TErpDB against a MySQL server and judges them by the log lines
 * they write, the activity mark in the connection's `tag`, and what a separate direct connection
 * sees in a scratch table. One module and one fake clock serve all the slots, so the slots are not
 * independent: the clock only moves forward, and the first slot needs a connection nobody has
 * opened yet. Timer ticks are called directly, after setting the clock to the idle time under
 * test.
 */
#include "database/dm.h"
#include "database/erpdb.h"
#include "database/sql_query.h"
#include "database/sql_transaction.h"
#include "log/app_logger.h"
#include "shell/app_settings.h"
#include "tests/database/log_watch.h"
#include "tests/support/test_erp.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

// The data module against the test ERP: the keep-alive rule on a fake clock, the statement log,
// reconnecting after a lost server connection, TErpDB's rollback and the network-location gate.
class TestDataModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Must stay the first test slot. Qt Test runs slots in the order they are declared, and the
    // later ones open ErpDB, after which its unconnected state cannot be checked.
    void keepAliveWaitsForFirstConnect();
    void keepAliveTick_data();
    void keepAliveTick();
    void activityRefreshesMark_data();
    void activityRefreshesMark();
    void failedKeepAliveLeavesTimerOff();
    void logLines();
    void reopensLostConnection_data();
    void reopensLostConnection();
    void erpDbFreedWithoutCommit_data();
    void erpDbFreedWithoutCommit();
    void gate_data();
    void gate();

private:
    // A statement as the pages run it: a query on ErpDB in ErpDBTran, then commit.
    QVariant selectOnErpDB(const QString &sql);
    qint64 connectionId(TSqlConnection *connection);
    // The same text also begins the "SELECT 1 + 1" that keepAliveTick runs, which is why that test
    // creates its watch after the statement.
    int keepAliveCount(const LogWatch &watch) const { return watch.count(QStringLiteral("[Execute] SELECT 1")); }

    // Created in initTestCase and released in cleanupTestCase, so its connection and timer state
    // carry over from one slot to the next.
    std::unique_ptr<TfmDM> m_dm;
    // The fake up time in seconds. Tests add 1000 before they start, so a new activity mark cannot
    // equal one left by an earlier test.
    qint64 m_now = 1000;
};

void TestDataModule::initTestCase()
{
    m_dm = std::make_unique<TfmDM>();
    // The lambda reads m_now at each call, so a test moves the module's clock just by assigning to
    // the member.
    m_dm->upTimeSeconds = [this] { return m_now; };
    TestErp::Direct direct;
    // Removes a table left behind by a run that ended before its cleanup; CREATE TABLE would fail
    // on it.
    direct.exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_dm"));
    direct.exec(QStringLiteral("CREATE TABLE tk_test_dm (id INT NOT NULL PRIMARY KEY, txt VARCHAR(20) NULL) ENGINE=InnoDB"));
}

void TestDataModule::cleanupTestCase()
{
    m_dm.reset();
    TestErp::Direct().exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_dm"));
}

// Qt Test calls this before each test function and each data row, so it also undoes what the
// previous row left behind.
void TestDataModule::init()
{
    // gate() installs settings with another GateAddress; this puts the test settings back.
    AppSettings::install(TestErp::settings());
    // The keepAliveTick rows with an active transaction leave it open on purpose. Rolling back
    // only when one is active also keeps this from using ErpDB before the first slot has looked at
    // it.
    if (m_dm->ErpDBTran->active())
        m_dm->ErpDBTran->rollback();
    TestErp::Direct().exec(QStringLiteral("DELETE FROM tk_test_dm"));
}

// Opens the query without starting the transaction explicitly and reads the first field before
// closing. The closing commit leaves ErpDBTran inactive and counts as activity, so afterwards
// ErpDB's tag equals m_now.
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

// The server gives each session its own number, so a changed result proves that the connection was
// reopened. Returns -1 if no row comes back, which the callers' "> 0" checks catch. The statement
// is logged and refreshes the activity mark like any other.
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
    // Far more than the idle limit, so it is the missing connection, not a too short wait, that
    // keeps the tick silent.
    m_now += 1000;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 0);
    QVERIFY(!m_dm->ErpDB->connected());

    QCOMPARE(selectOnErpDB(QStringLiteral("SELECT 7")).toInt(), 7);
    QVERIFY(m_dm->tmKeepConnection->isActive());
    QCOMPARE(m_dm->ErpDB->tag, m_now);
}

// The limit is strict: 60 idle seconds send nothing, 61 do. An active transaction holds the
// statement back however long the connection has been idle.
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

    // Created only now, so the log lines of the preparation above are not counted.
    LogWatch watch;
    m_now = activity + idleSeconds;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), sent ? 1 : 0);
    // For 61 idle seconds the mark moves from activity to activity + 61; for 60 it stays at
    // activity. That the mark moves is also why the second tick below, at the same clock time,
    // finds no idle time and sends nothing.
    QCOMPARE(m_dm->ErpDB->tag, sent ? m_now : activity);
    QVERIFY(m_dm->tmKeepConnection->isActive());
    // The keep-alive must leave the transaction as it found it: its own is already committed, and
    // one started by the test is still open.
    QCOMPARE(m_dm->ErpDBTran->active(), transactionActive);
    if (sent) {
        // Sent inside ErpDBTran, which is committed right after.
        const QStringList lines = watch.linesWith(QStringLiteral("DATABASE > newcrm: "));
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

// Shows that each of the three events moves the activity mark by itself. The SELECT 3 sets a mark,
// the clock moves on by 50, and then only the event under test happens.
void TestDataModule::activityRefreshesMark()
{
    QFETCH(QString, event);
    m_now += 1000;
    selectOnErpDB(QStringLiteral("SELECT 3"));
    m_now += 50;
    const qint64 activity = m_now;
    // Starts after the SELECT 3, so that statement's own Execute and Commit lines stay out of the
    // counts.
    LogWatch events;
    if (event == QLatin1String("Execute")) {
        m_dm->ErpDB->run(QStringLiteral("SELECT 4"));
    } else {
        // Starting the transaction is not one of the bracketed events, which is why the count
        // below is still 1 for Commit and RollBack.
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
    // If the event had not refreshed the mark, it would still stand at activity - 50. The idle
    // time would then be 110 seconds and this tick would send.
    m_now = activity + 60;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 0);
    m_now = activity + 61;
    m_dm->tmKeepConnectionTimer();
    QCOMPARE(keepAliveCount(watch), 1);
}

void TestDataModule::failedKeepAliveLeavesTimerOff()
{
    m_now += 1000;
    selectOnErpDB(QStringLiteral("SELECT 5"));
    const qint64 before = connectionId(m_dm->ErpDB);
    // The session is ended from a second connection. The client side of ErpDB does not learn of it
    // until it next talks to the server.
    TestErp::Direct().exec(QStringLiteral("KILL CONNECTION %1").arg(before));

    // One second past the limit, so the tick does try to send on the ended session.
    m_now += 61;
    try { m_dm->tmKeepConnectionTimer(); qWarning() << "PROBE tick ok" << connectionId(m_dm->ErpDB) << before; } catch (const EDatabaseError &e) { qWarning() << "PROBE tick failed" << e.errorCode() << e.message(); }
    QVERIFY(!m_dm->tmKeepConnection->isActive());
    QVERIFY(!m_dm->ErpDBTran->active());
    // Still off at the next period: nothing runs the timer until activity.
    QTest::qWait(10);
    QVERIFY(!m_dm->tmKeepConnection->isActive());

    // The next statement works on a new server connection and switches the timer on again.
    QCOMPARE(selectOnErpDB(QStringLiteral("SELECT 6")).toInt(), 6);
    QVERIFY(m_dm->tmKeepConnection->isActive());
    // A different session number shows that the statement ran on a reopened connection.
    QVERIFY(connectionId(m_dm->ErpDB) != before);
}

void TestDataModule::logLines()
{
    LogWatch watch;
    {
        TSqlQuery query;
        query.setConnection(m_dm->ErpDB);
        query.setTransaction(m_dm->ErpDBTran);
        query.setSQL(QStringLiteral("SELECT pt_code FROM yt_paper_tube WHERE pt_code = :code OR pt_id = :id"));
        // The quote inside the value checks how parameters are logged: the line below is expected
        // to show it as it is, without escaping.
        query.setParam(QStringLiteral("code"), QStringLiteral("红'纸管"));
        query.setParam(QStringLiteral("id"), 1);
        query.open();
        query.close();
        m_dm->ErpDBTran->commit();
    }
    const QString stamp = QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[DEBUG\] )");
    const QStringList lines = watch.linesWith(QStringLiteral("DATABASE > "));
    // One line each for the statement, its parameters and the commit, in that order. Starting the
    // transaction adds none under this prefix.
    QCOMPARE(lines.size(), 3);
    // The fixed part is escaped because "[Execute]" would otherwise be read as a set of
    // characters. The final $ makes sure the placeholders are logged as written, with nothing
    // after the SQL.
    const QRegularExpression execute(
        stamp + QRegularExpression::escape(
                    "DATABASE > newcrm: [Execute] SELECT pt_code FROM yt_paper_tube WHERE pt_code = :code OR pt_id = :id") +
        '$');
    QVERIFY2(execute.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(QRegularExpression(stamp + QRegularExpression::escape("DATABASE > newcrm: [ParamValue] "))
                 .match(lines[1])
                 .hasMatch(),
             qPrintable(lines[1]));
    QVERIFY(lines[1].contains(QStringLiteral("code = '红'纸管'")));
    QVERIFY(lines[1].contains(QStringLiteral("id = 1")));
    QVERIFY2(QRegularExpression(stamp + QRegularExpression::escape("DATABASE > newcrm: [Commit] ")).match(lines[2]).hasMatch(),
             qPrintable(lines[2]));

    // The real file in the configuration folder holds the same lines, and nowhere the server's
    // host or password, although connecting and reconnecting happened in this run.
    QFile file(AppLogger().fileName());
    QVERIFY(file.fileName().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    // Opened without the Text flag, which would turn "\r\n" into "\n" and make the line check
    // below fail.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // A line is followed by "\r\n" unless it is the last in the file, which the second condition
    // allows for.
    for (const QString &line : lines)
        QVERIFY(text.contains(line + QStringLiteral("\r\n")) || text.endsWith(line));
    const TAppSettings s = TestErp::settings();
    QVERIFY(!text.contains(s.ErpDbHost));
    QVERIFY(!text.contains(s.ErpDbPassword));
    QVERIFY(!text.contains(QStringLiteral("localhost")));
    // Only the kinds the data module logs.
    static const QRegularExpression kind(QStringLiteral(R"(DATABASE > newcrm: \[(\w+)\])"));
    for (auto it = kind.globalMatch(text); it.hasNext();) {
        const QString k = it.next().captured(1);
        QVERIFY2(QStringList({"Execute", "Commit", "RollBack", "ParamValue", "ActualSQL"}).contains(k), qPrintable(k));
    }
}

void TestDataModule::reopensLostConnection_data()
{
    QTest::addColumn<bool>("erpDb");  // ErpDB of the data module, else a TErpDB
    QTest::newRow("ErpDB") << true;
    QTest::newRow("TErpDB") << false;
}

void TestDataModule::reopensLostConnection()
{
    // The same steps run on the module's connection and on a TErpDB of the test's own, which `own`
    // keeps alive to the end of the function.
    QFETCH(bool, erpDb);
    std::unique_ptr<TErpDB> own;
    TSqlConnection *connection = m_dm->ErpDB;
    if (!erpDb) {
        own = std::make_unique<TErpDB>();
        connection = own.get();
    }
    // The first statement also opens the connection when it was closed, as with the new TErpDB.
    const qint64 before = connectionId(connection);
    QVERIFY(before > 0);
    TestErp::Direct().exec(QStringLiteral("KILL CONNECTION %1").arg(before));

    // The statement that meets the lost connection may fail; the ones after it work.
    try {
        qWarning() << "PROBE first after kill" << connectionId(connection) << before;
    } catch (const EDatabaseError &e) {
        qWarning() << "PROBE failed" << e.errorCode() << e.message();
        QVERIFY2(isConnectionLostError(e.errorCode()), qPrintable(QString::number(e.errorCode()) + ' ' + e.message()));
    }
    // Three times, to show that the recovery lasts and is not just one lucky statement. Each must
    // run on a session other than the ended one.
    for (int i = 0; i < 3; ++i) {
        const qint64 after = connectionId(connection);
        QVERIFY(after > 0);
        QVERIFY(after != before);
    }
    // A query with a transaction works too.
    if (erpDb) {
        QCOMPARE(selectOnErpDB(QStringLiteral("SELECT 8")).toInt(), 8);
    } else {
        TSqlQuery *query = own->NewQuery();
        own->StartTransaction();
        query->setSQL(QStringLiteral("INSERT INTO tk_test_dm(id) VALUES(:id)"));
        query->setParam(QStringLiteral("id"), 1);
        query->execSQL();
        own->Commit();
        // Counted over a separate connection, so the 1 proves that the row was really committed.
        QCOMPARE(TestErp::Direct().scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), 1);
    }
}

void TestDataModule::erpDbFreedWithoutCommit_data()
{
    QTest::addColumn<bool>("explicitStart");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<int>("rowsAfter");

    QTest::newRow("started, not committed") << true << false << 0;
    QTest::newRow("implicit start, not committed") << false << false << 0;
    QTest::newRow("committed") << true << true << 2;
}

// The inner block decides when the TErpDB is destroyed, while `direct` lives on to count the rows
// afterwards. Uncommitted inserts must be gone by then.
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
        // Also holds when StartTransaction was not called: the first execSQL has started the
        // transaction by itself.
        QVERIFY(db.Transaction()->active());
        // Not visible to anybody else before the commit.
        QCOMPARE(direct.scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), 0);
        if (commit)
            db.Commit();
    }
    QCOMPARE(direct.scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_dm")).toInt(), rowsAfter);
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

void TestDataModule::gate()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    // A copy of the settings in which only the gate address differs, so the outcome depends on
    // nothing else.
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
    // Counted in words from the end of the line: -1 is TRANSACTION, -2 is START and -3 the
    // transaction's name. Looking for the commit under that same name keeps a commit of another
    // transaction from being counted.
    const QString name = started.first().section(QLatin1Char(' '), -3, -3);
    QVERIFY2(name.startsWith(QStringLiteral("newcrm_trans")), qPrintable(name));
    QCOMPARE(watch.count(QStringLiteral("[Commit] Commit ") + name), 1);
}

TK_TEST_MAIN_ERP(TestDataModule)
#include "tst_data_module.moc"
