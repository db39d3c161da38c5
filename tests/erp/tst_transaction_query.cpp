/*
 * Checks how a query that carries a transaction starts, commits or spares it, seen from two sides:
 * the log lines a LogWatch catches while it exists, and the table tk_test_tq read over a second
 * connection. Queries go through the data module, while m_direct sees their rows only once
 * committed, so a row count tells committed work from pending work. The module and the table are
 * made once, and the shared transaction and the table are reset before each test. Where a LogWatch
 * is created matters, since the expected counts start there.
 */
#include "tests/erp/log_watch.h"
#include "tests/support/test_erp.h"

#include "erp/dm.h"

#include "database/sql_transaction.h"
#include "database/transaction_query.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <memory>

// TTransactionQuery on the data module's connection: its own named transaction, committed by the
// query itself, or a shared one that it leaves alone.
class TestTransactionQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void ownTransactionName();
    void freedAfterOpenCommitsOnce();
    void execSqlCommitsEachStatement();
    void oneStartLinePerQuery();
    void sharedTransactionLeftAlone();
    void invalidDatabaseName_data();
    void invalidDatabaseName();

private:
    // Counts over the direct connection, so rows that a query has inserted but not committed are
    // not included.
    int rowCount() { return m_direct->scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_tq")).toInt(); }

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_direct;
};

void TestTransactionQuery::initTestCase()
{
    m_dm = std::make_unique<TfmDM>();
    m_direct = std::make_unique<TestErp::Direct>();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_tq"));
    m_direct->exec(
        QStringLiteral("CREATE TABLE tk_test_tq (id INT NOT NULL PRIMARY KEY, txt VARCHAR(20) NULL) ENGINE=InnoDB"));
}

void TestTransactionQuery::cleanupTestCase()
{
    // The module goes first: a transaction still open on its connection would hold a metadata lock
    // on the table and make the DROP wait.
    m_dm.reset();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_tq"));
    m_direct.reset();
}

void TestTransactionQuery::init()
{
    // A failed check returns from its test at once and can leave this transaction open. Its row
    // locks would then block the DELETE below, which runs on another connection.
    if (m_dm->ErpDBTran->active())
        m_dm->ErpDBTran->rollback();
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_tq"));
}

void TestTransactionQuery::ownTransactionName()
{
    for (int i = 0; i < 3; ++i) {
        LogWatch watch;
        auto query = m_dm->NewTransactionQuery();
        QVERIFY(query->OwnsTransaction());
        QVERIFY(query->OwnTransaction()->active());
        QCOMPARE(query->transaction(), query->OwnTransaction());
        QCOMPARE(query->connection(), m_dm->ErpDB);
        QVERIFY(query->applyUpdatesOnPost());
        const QString name = query->OwnTransaction()->name();
        // The number after "trans" has no leading zero and the suffix is exactly three digits:
        // newcrm_trans12_007 fits, newcrm_trans0_007 and newcrm_trans12_07 do not.
        static const QRegularExpression form(QStringLiteral("^newcrm_trans[1-9][0-9]*_[0-9]{3}$"));
        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
        // Equal lists mean that no start line carries another name. Two empty lists would be equal
        // too, so the count below is needed as well.
        QCOMPARE(watch.linesWith(QStringLiteral(" START TRANSACTION")),
                 watch.linesWith(QStringLiteral(" [DEBUG] ") + name + QStringLiteral(" START TRANSACTION")));
        QCOMPARE(watch.count(QStringLiteral(" START TRANSACTION")), 1);
    }
}

void TestTransactionQuery::freedAfterOpenCommitsOnce()
{
    // Declared outside the block, so it is still counting when the query is destroyed at the
    // block's end.
    LogWatch watch;
    QString name;
    {
        auto query = m_dm->NewTransactionQuery();
        name = query->OwnTransaction()->name();
        query->setSQL(QStringLiteral("SELECT COUNT(*) FROM yt_paper_tube WHERE pt_code <> :code"));
        query->setParam(QStringLiteral("code"), QStringLiteral("-"));
        query->open();
        QVERIFY(query->active());
        // Needs at least one row in yt_paper_tube whose pt_code is not "-".
        QVERIFY(query->value(0, 0).toInt() > 0);
        QCOMPARE(watch.count(QStringLiteral("[Commit]")), 0);
    }
    QCOMPARE(watch.count(QStringLiteral("[Commit]")), 1);
    QCOMPARE(watch.count(QStringLiteral("[Commit] Commit ") + name), 1);
    QCOMPARE(watch.count(QStringLiteral("[RollBack]")), 0);
}

void TestTransactionQuery::execSqlCommitsEachStatement()
{
    auto query = m_dm->NewTransactionQuery();
    const QString name = query->OwnTransaction()->name();
    // Created after the query, whose start line is logged when it is made; that is why no start is
    // expected at the end, although several statements run.
    LogWatch watch;
    query->setSQL(QStringLiteral("INSERT INTO tk_test_tq(id, txt) VALUES(:id, :txt)"));
    query->setParam(QStringLiteral("id"), 1);
    query->setParam(QStringLiteral("txt"), QStringLiteral("一"));
    query->execSQL();
    // Committed at once: another connection sees it while the query still exists.
    QCOMPARE(rowCount(), 1);
    QVERIFY(!query->OwnTransaction()->active());

    // The parameters keep their values after execSQL, so id is still 1 and only the text changes.
    query->setParam(QStringLiteral("txt"), QStringLiteral("重复")); // same id: refused
    try {
        query->execSQL();
        QFAIL("a duplicate key was accepted");
    } catch (const EDatabaseError &e) {
        // 1062 is MySQL's error for a duplicate key.
        QCOMPARE(e.errorCode(), 1062);
    }
    query->setParam(QStringLiteral("id"), 2);
    query->setParam(QStringLiteral("txt"), QStringLiteral("二"));
    query->execSQL();
    // Freed before the final counts, to show that a query whose transaction has already ended adds
    // no further commit.
    query.reset();

    QCOMPARE(m_direct->rows(QStringLiteral("SELECT id, txt FROM tk_test_tq ORDER BY id")),
             (QList<QVariantList>{{1, QStringLiteral("一")}, {2, QStringLiteral("二")}}));
    // One commit per successful statement: the failed one left its transaction open, and the next
    // statement ran in it and committed it.
    QCOMPARE(watch.count(QStringLiteral("[Commit] Commit ") + name), 2);
    QCOMPARE(watch.count(QStringLiteral(" START TRANSACTION")), 0);
}

void TestTransactionQuery::oneStartLinePerQuery()
{
    LogWatch watch;
    {
        auto query = m_dm->NewTransactionQuery();
        query->setSQL(QStringLiteral("SELECT 1"));
        // Each open begins the query's own transaction again and each close ends it. With the two
        // statements and the last open it begins six times, yet only one start line is logged.
        for (int i = 0; i < 3; ++i) {
            query->open();
            QVERIFY(query->OwnTransaction()->active());
            query->close();
            QVERIFY(!query->OwnTransaction()->active());
        }
        query->setSQL(QStringLiteral("DO 1"));
        query->execSQL();
        query->execSQL();
        query->open(); // left open: the destruction closes and commits
    }
    QCOMPARE(watch.count(QStringLiteral(" START TRANSACTION")), 1);
    // Three closes, two statements and the destruction.
    QCOMPARE(watch.count(QStringLiteral("[Commit]")), 6);
}

void TestTransactionQuery::sharedTransactionLeftAlone()
{
    // Pages hold ErpDBTran open while they work; a query on it must neither commit nor end it.
    m_dm->ErpDBTran->startTransaction();
    // Starts after startTransaction, so that whatever the owner's own start logs stays out of the
    // counts.
    LogWatch watch;
    {
        auto query = m_dm->NewTransactionQuery(m_dm->ErpDBTran);
        QVERIFY(!query->OwnsTransaction());
        QCOMPARE(query->OwnTransaction(), m_dm->ErpDBTran);
        query->setSQL(QStringLiteral("INSERT INTO tk_test_tq(id) VALUES(:id)"));
        query->setParam(QStringLiteral("id"), 7);
        query->execSQL();
        query->setSQL(QStringLiteral("SELECT COUNT(*) FROM tk_test_tq"));
        query->open();
        // The query sees its own uncommitted row, while rowCount() further down still gives 0.
        QCOMPARE(query->value(0, 0).toInt(), 1);
        query->close();
        // Opened again and left so, because destroying a query with an open result must spare a
        // shared transaction too.
        query->open();
        QVERIFY(m_dm->ErpDBTran->active());
    }
    QVERIFY(m_dm->ErpDBTran->active());
    QCOMPARE(watch.count(QStringLiteral("[Commit]")), 0);
    QCOMPARE(watch.count(QStringLiteral("[RollBack]")), 0);
    QCOMPARE(watch.count(QStringLiteral(" START TRANSACTION")), 0);
    QCOMPARE(rowCount(), 0); // still uncommitted

    // The transaction object survived the query and still works for its owner.
    QPointer<TSqlTransaction> alive(m_dm->ErpDBTran);
    // Discards row 7 and leaves the transaction idle, which the last block relies on.
    m_dm->ErpDBTran->rollback();
    QVERIFY(alive);
    QCOMPARE(rowCount(), 0);

    // Shared but idle: the query refuses to run rather than start its owner's transaction.
    {
        auto query = m_dm->NewTransactionQuery(m_dm->ErpDBTran);
        query->setSQL(QStringLiteral("SELECT 1"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, query->open());
        QVERIFY(!query->active());
        query->setSQL(QStringLiteral("INSERT INTO tk_test_tq(id) VALUES(8)"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, query->execSQL());
    }
    QVERIFY(!m_dm->ErpDBTran->active());
    QCOMPARE(rowCount(), 0);
    // The same watch has run since the top, so this covers the refused calls as well.
    QCOMPARE(watch.count(QStringLiteral("[Commit]")), 0);
}

void TestTransactionQuery::invalidDatabaseName_data()
{
    // Each row breaks the identifier form in one way: a hyphen, a space, a digit in front, a
    // character outside ASCII.
    QTest::addColumn<QString>("database");
    QTest::newRow("minus") << "new-crm";
    QTest::newRow("space") << "new crm";
    QTest::newRow("leading digit") << "9crm";
    QTest::newRow("Chinese") << "新crm";
}

void TestTransactionQuery::invalidDatabaseName()
{
    QFETCH(QString, database);
    TSqlConnection connection;
    // Copied from the working connection so that only the database name differs.
    TConnectionParams params = m_dm->ErpDB->params();
    params.databaseName = database;
    connection.setParams(params);
    LogWatch watch;
    try {
        m_dm->NewTransactionQuery(&connection, nullptr);
        QFAIL("a transaction name that is no identifier was accepted");
    } catch (const EDatabaseError &e) {
        // For "9crm" the message must contain "9crm_trans", which shows that the name was refused
        // and not, say, a failed attempt to connect.
        QVERIFY2(e.message().contains(database + QStringLiteral("_trans")), qPrintable(e.message()));
    }
    // Refused before anything was started or logged.
    QVERIFY(!connection.connected());
    QCOMPARE(watch.count(QStringLiteral(" START TRANSACTION")), 0);
}

TK_TEST_MAIN_ERP(TestTransactionQuery)
#include "tst_transaction_query.moc"
