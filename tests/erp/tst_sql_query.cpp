/*
 * Drives TSqlQuery through opening, moving, editing, posting, deleting, searching and
 * master-detail reruns, and checks the outcome twice: in the data set and in the table. The data
 * set works on the data module's connection and shared transaction, while m_direct is a second
 * connection that prepares the rows and reads the result. Work therefore has to be committed
 * before the table is compared, and a commit is also what lets a later read see rows changed by
 * m_direct. init() restores the same three rows before each test and each data row.
 */
#include "tests/support/test_erp.h"

#include "erp/dm.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// The buffered data set the pages are built on, on the data module's connection as the pages use
// it, against scratch tables of its own.
// Counts one event of a data set.
class EventCount
{
public:
    // The lambda keeps this counter's address. m_owner, a QObject, is handed over as the hook's
    // owner and also makes the counter impossible to copy, so the address cannot come to belong to
    // a stale copy.
    EventCount(TSqlQuery *dataSet, TSqlQuery::Event event)
    {
        dataSet->addHook(event, &m_owner, [this](TSqlQuery *) { ++m_count; });
    }
    int size() const { return m_count; }

private:
    QObject m_owner;
    int m_count = 0;
};

// QTest calls init() and cleanup() around each test function, and for data-driven ones around each
// data row, so ids, defaults and row positions can be written as fixed numbers in the tests.
class TestSqlQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void openNavigateAndStates();
    void failedOpenEndsOnlyItsOwnTransaction();
    void refreshKeepsRowByKey();
    void postEdit();
    void postInsertReadsRowBack();
    void deleteRows();
    void locate_data();
    void locate();
    void setFieldValue_data();
    void setFieldValue();
    void specialTexts_data();
    void specialTexts();
    void refusedWrite_data();
    void refusedWrite();
    void writeTargetFromSelect();
    void anotherSelectWritesByItsOwnFields();
    void keyFromTheServer_data();
    void keyFromTheServer();
    void masterDetail();
    void namedParameters_data();
    void namedParameters();

private:
    std::unique_ptr<TSqlQuery> makeQuery(const QString &sql);
    // Commits what the data set wrote, as the pages do after every post.
    void commit() { m_dm->ErpDBTran->commit(); }
    // Reads over the direct connection, which sees what the data set wrote only after commit().
    QList<QVariantList> tableRows();

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_direct;
    // The table as init() left it. Tests copy it, change the copy as the table should have
    // changed, and compare that with tableRows().
    QList<QVariantList> m_fixture;
};

namespace {

// Selects the columns in table order, the same order tableRows() names them in, so a field index
// of the data set is also a column index in m_fixture.
const QString AllRows = QStringLiteral("SELECT * FROM tk_test_query ORDER BY id");

} // namespace

void TestSqlQuery::initTestCase()
{
    m_dm = std::make_unique<TfmDM>();
    m_direct = std::make_unique<TestErp::Direct>();
    // The detail table goes first: its foreign key refers to tk_test_query, which cannot be
    // dropped while the reference exists.
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_query_detail"));
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_query"));
    // The columns are picked for what the tests need: a server-made key, an unsigned and a signed
    // 16-bit number, defaults other than NULL, a nullable text of ten characters for overlong
    // input, and a unique code for duplicates.
    m_direct->exec(QStringLiteral("CREATE TABLE tk_test_query ("
                                  "  id     INT UNSIGNED      NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                                  "  code   VARCHAR(30)       NOT NULL,"
                                  "  weight SMALLINT UNSIGNED NOT NULL DEFAULT 0,"
                                  "  dev    SMALLINT          NOT NULL DEFAULT -5,"
                                  "  flag   TINYINT(1)        NOT NULL DEFAULT 0,"
                                  "  note   VARCHAR(10)       NULL,"
                                  "  UNIQUE KEY uk_tk_test_query_code (code)"
                                  ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci"));
    // The foreign key lets the server refuse the deletion of a master row that still has detail
    // rows.
    m_direct->exec(
        QStringLiteral("CREATE TABLE tk_test_query_detail ("
                       "  id   INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                       "  code VARCHAR(30) NOT NULL,"
                       "  val  INT NOT NULL,"
                       "  CONSTRAINT fk_tk_test_query_detail FOREIGN KEY (code) REFERENCES tk_test_query(code)"
                       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci"));
}

void TestSqlQuery::cleanupTestCase()
{
    // Ending the data module first releases the metadata locks a transaction left open on its
    // connection would hold; otherwise the DROP below would wait for them.
    m_dm.reset();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_query_detail"));
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_query"));
    m_direct.reset();
}

void TestSqlQuery::init()
{
    // Detail rows are deleted before the rows they refer to, as the foreign key demands.
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_query_detail"));
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_query"));
    m_direct->exec(
        QStringLiteral("INSERT INTO tk_test_query(id, code, weight, dev, flag, note) VALUES "
                       "(1, 'AB12', 100, 0, 0, NULL), (2, 'XB1', 200, -3, 1, 'x'), (3, '红A', 300, 3, 0, '红')"));
    // DELETE leaves the counter where earlier tests brought it. With 3 as the highest id it can be
    // set back to 100, so the first row a test inserts gets id 100 and the next one 101.
    m_direct->exec(QStringLiteral("ALTER TABLE tk_test_query AUTO_INCREMENT = 100"));
    // AB12 gets two detail rows, XB1 one and 红A none; masterDetail() and refusedWrite() count on
    // this.
    m_direct->exec(
        QStringLiteral("INSERT INTO tk_test_query_detail(code, val) VALUES ('AB12', 1), ('AB12', 2), ('XB1', 3)"));
    m_fixture = tableRows();
    QCOMPARE(m_fixture.size(), 3);
}

void TestSqlQuery::cleanup()
{
    // A failed check leaves a test early, perhaps with the transaction open. Its metadata lock
    // would then make the ALTER TABLE of the next init() wait.
    if (m_dm->ErpDBTran->active())
        m_dm->ErpDBTran->rollback();
}

std::unique_ptr<TSqlQuery> TestSqlQuery::makeQuery(const QString &sql)
{
    // Each data set gets the shared connection and transaction, so two of them in one test see
    // each other's uncommitted work.
    auto query = std::make_unique<TSqlQuery>();
    query->setObjectName(QStringLiteral("qryTest"));
    query->setConnection(m_dm->ErpDB);
    query->setTransaction(m_dm->ErpDBTran);
    // With this set, post() and deleteRecord() write to the server at once and not at some later
    // apply step.
    query->setApplyUpdatesOnPost(true);
    query->setSQL(sql);
    // No key fields are given, yet posts find their row: the key comes from the table's definition
    // on the server. Tests that need another target call setUpdateTable() again.
    query->setUpdateTable(QStringLiteral("tk_test_query"), {});
    return query;
}

QList<QVariantList> TestSqlQuery::tableRows()
{
    return m_direct->rows(QStringLiteral("SELECT id, code, weight, dev, flag, note FROM tk_test_query ORDER BY id"));
}

void TestSqlQuery::openNavigateAndStates()
{
    auto q = makeQuery(AllRows);
    EventCount opened(q.get(), TSqlQuery::Event::AfterOpen);
    QCOMPARE(q->state(), TSqlQuery::State::Inactive);
    // Moving needs an open data set; on an inactive one it is an error, not a silent no-op.
    QVERIFY_THROWS_EXCEPTION(EAppError, q->next());

    q->open();
    q->open(); // already open: not run again
    QCOMPARE(opened.size(), 1);
    QCOMPARE(q->state(), TSqlQuery::State::Browse);
    QCOMPARE(q->fieldNames(), (QStringList{u"id"_s, u"code"_s, u"weight"_s, u"dev"_s, u"flag"_s, u"note"_s}));
    QCOMPARE(q->recordCount(), 3);
    QCOMPARE(q->recNo(), 0);
    QVERIFY(q->bof());
    QVERIFY(!q->eof());
    QCOMPARE(q->fieldValue(u"code"_s).toString(), QStringLiteral("AB12"));
    QVERIFY(q->fieldValue(u"note"_s).isNull());

    q->next();
    QCOMPARE(q->fieldValue(u"code"_s).toString(), QStringLiteral("XB1"));
    q->last();
    // eof() is already true on the last row, reached by last(), and does not need a step beyond
    // it.
    QVERIFY(q->eof());
    // A step past the end keeps the last row current, at position 2 of 0 to 2.
    q->next();
    QCOMPARE(q->recNo(), 2);
    QVERIFY(q->eof());
    q->prior();
    QCOMPARE(q->recNo(), 1);
    QVERIFY(!q->eof() && !q->bof());

    // Edit and cancel: the row is as it was.
    q->edit();
    QCOMPARE(q->state(), TSqlQuery::State::Edit);
    q->setFieldValue(u"note"_s, QStringLiteral("改"));
    QCOMPARE(q->fieldValue(u"note"_s).toString(), QStringLiteral("改"));
    QVERIFY(q->modified());
    q->cancel();
    QCOMPARE(q->state(), TSqlQuery::State::Browse);
    QCOMPARE(q->fieldValue(u"note"_s).toString(), QStringLiteral("x"));
    QVERIFY(!q->modified());

    // Append and cancel: the row goes away again.
    q->append();
    QCOMPARE(q->state(), TSqlQuery::State::Insert);
    // The row being inserted counts as visible before it is posted: 3 rows plus 1, with the new
    // one at index 3.
    QCOMPARE(q->visibleRowCount(), 4);
    QCOMPARE(q->visibleCurrentRow(), 3);
    QVERIFY(q->fieldValue(u"id"_s).isNull());
    q->cancel();
    QCOMPARE(q->visibleRowCount(), 3);
    // The row that was current before append(), XB1 at position 1, is current again.
    QCOMPARE(q->recNo(), 1);

    // Moving away from an unchanged edit cancels it.
    q->edit();
    // Nothing was set since edit(), so the move drops the edit and writes nothing; the comparison
    // with m_fixture at the end relies on that.
    q->next();
    QCOMPARE(q->state(), TSqlQuery::State::Browse);

    q->close();
    QCOMPARE(q->state(), TSqlQuery::State::Inactive);
    // A closed data set answers with no rows and position -1 and does not throw.
    QCOMPARE(q->recordCount(), 0);
    QCOMPARE(q->recNo(), -1);
    commit();
    QCOMPARE(tableRows(), m_fixture);
}

// A read that fails rolls back the transaction it started itself, so no snapshot stays on the shared
// connection; a transaction that was already running is left to its owner.
void TestSqlQuery::failedOpenEndsOnlyItsOwnTransaction()
{
    auto q = makeQuery(u"SELECT no_such_column FROM tk_test_query"_s);
    // The case holds only if no transaction is running, so that open() has to start one itself.
    QVERIFY(!m_dm->ErpDBTran->active());
    QVERIFY_THROWS_EXCEPTION(EAppError, q->open());
    QVERIFY(!q->active());
    QVERIFY(!m_dm->ErpDBTran->active());

    // Now the test owns the transaction. The same failing open() must leave it running, and
    // cleanup() rolls it back.
    m_dm->ErpDBTran->startTransaction();
    QVERIFY_THROWS_EXCEPTION(EAppError, q->open());
    QVERIFY(m_dm->ErpDBTran->active());
}

void TestSqlQuery::refreshKeepsRowByKey()
{
    auto q = makeQuery(QStringLiteral("SELECT * FROM tk_test_query ORDER BY code"));
    EventCount refreshed(q.get(), TSqlQuery::Event::AfterRefresh);
    q->open();
    commit(); // the next read sees other connections' work
    // Ordered by code the rows are AB12, XB1, 红A, which puts XB1 at position 1.
    QVERIFY(q->locate(u"code"_s, QStringLiteral("XB1")));
    QCOMPARE(q->recNo(), 1);

    m_direct->exec(QStringLiteral("INSERT INTO tk_test_query(code) VALUES ('AA0')")); // sorts first
    // This edit is never posted: refresh() discards it, so the note reads "x" again in the data
    // set and in the table.
    q->edit();
    q->setFieldValue(u"note"_s, QStringLiteral("未写"));
    q->refresh();
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(q->state(), TSqlQuery::State::Browse);
    QCOMPARE(q->recordCount(), 4);
    // AA0 now comes first and pushes XB1 from 1 to 2. The position follows the row's key and not
    // the old number.
    QCOMPARE(q->recNo(), 2);
    QCOMPARE(q->fieldValue(u"code"_s).toString(), QStringLiteral("XB1"));
    QCOMPARE(q->fieldValue(u"note"_s).toString(), QStringLiteral("x"));
    // Ends the read transaction, so that the second refresh() sees the deletion made below on the
    // other connection.
    commit();
    QCOMPARE(m_direct->scalar(QStringLiteral("SELECT note FROM tk_test_query WHERE id = 2")).toString(),
             QStringLiteral("x"));

    // The current row went away: the position stays, within the rows that are left.
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_query_detail WHERE code = 'XB1'"));
    // Possible only because its detail row was deleted just before; the foreign key would refuse
    // it otherwise.
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_query WHERE code = 'XB1'"));
    q->refresh();
    QCOMPARE(q->recordCount(), 3);
    // XB1 stood at 2. AA0, AB12 and 红A are left, so position 2 still exists and now holds 红A.
    QCOMPARE(q->recNo(), 2);
    QCOMPARE(q->fieldValue(u"code"_s).toString(), QStringLiteral("红A"));
}

void TestSqlQuery::postEdit()
{
    auto q = makeQuery(AllRows);
    EventCount posted(q.get(), TSqlQuery::Event::AfterPost);
    q->open();
    q->moveTo(1);
    q->edit();
    // A number given as text is converted on the way in; the field reads 250 as an integer
    // afterwards.
    q->setFieldValue(u"weight"_s, QStringLiteral("250"));
    q->setFieldValue(u"dev"_s, -7);
    q->setFieldValue(u"flag"_s, 0);
    q->setFieldValue(u"note"_s, QStringLiteral("新"));
    q->post();
    QCOMPARE(posted.size(), 1);
    QCOMPARE(q->state(), TSqlQuery::State::Browse);
    QVERIFY(!q->modified());
    QCOMPARE(q->fieldValue(u"weight"_s).toInt(), 250);
    commit();
    QList<QVariantList> expected = m_fixture;
    expected[1] = QVariantList{2, u"XB1"_s, 250, -7, 0, u"新"_s};
    QCOMPARE(tableRows(), expected);

    // A changed key is written too, and the row is found by its old key.
    q->edit();
    // The update has to look for id 2, the value last read, while writing 50. Searching by the new
    // value would hit no row.
    q->setFieldValue(u"id"_s, 50);
    q->post();
    commit();
    expected[1][0] = 50;
    // tableRows() orders by id, so the changed row moves to the end: 1, 3, 50.
    std::sort(expected.begin(), expected.end(),
              [](const QVariantList &a, const QVariantList &b) { return a[0].toInt() < b[0].toInt(); });
    QCOMPARE(tableRows(), expected);
}

void TestSqlQuery::postInsertReadsRowBack()
{
    auto q = makeQuery(AllRows);
    q->open();
    // Only code and weight are set below. The other columns are left to the server: id from the
    // counter, dev from its default -5, flag 0, note NULL.
    q->append();
    q->setFieldValue(u"code"_s, QStringLiteral("NEW1"));
    q->setFieldValue(u"weight"_s, 5);
    q->post();
    QCOMPARE(q->state(), TSqlQuery::State::Browse);
    QCOMPARE(q->recordCount(), 4);
    QCOMPARE(q->recNo(), 3);
    // The server's key and defaults are read back into the row.
    QCOMPARE(q->fieldValue(u"id"_s).toInt(), 100);
    QCOMPARE(q->fieldValue(u"dev"_s).toInt(), -5);
    QCOMPARE(q->fieldValue(u"flag"_s).toInt(), 0);
    QVERIFY(q->fieldValue(u"note"_s).isNull());

    // insert() places the new row at the current position.
    q->moveTo(1);
    // The new row takes position 1 and XB1 moves to 2; append() above put its row at the end
    // instead.
    q->insert();
    q->setFieldValue(u"code"_s, QStringLiteral("NEW2"));
    q->post();
    QCOMPARE(q->recNo(), 1);
    QCOMPARE(q->fieldValue(u"id"_s).toInt(), 101);
    QCOMPARE(q->value(2, 1).toString(), QStringLiteral("XB1"));
    commit();

    QList<QVariantList> expected = m_fixture;
    // The NULL is taken from a row the driver read, so it has the type the driver gives; a plain
    // QVariant() has no type and would not compare equal.
    const QVariant null = m_fixture[0][5];
    QVERIFY(null.isNull());
    // The table is read in id order, so NEW2 with id 101 comes last here although the data set
    // shows it at position 1.
    expected << QVariantList{100, u"NEW1"_s, 5, -5, 0, null} << QVariantList{101, u"NEW2"_s, 0, -5, 0, null};
    QCOMPARE(tableRows(), expected);
}

void TestSqlQuery::deleteRows()
{
    auto q = makeQuery(QStringLiteral("SELECT * FROM tk_test_query ORDER BY id"));
    // Without this the foreign key would refuse to delete AB12 and XB1.
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_query_detail"));
    EventCount deleted(q.get(), TSqlQuery::Event::AfterDelete);
    q->open();
    q->moveTo(1);
    q->deleteRecord();
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(q->recordCount(), 2);
    // The row behind moves up into the gap: 红A goes from 2 to 1 and becomes current without any
    // move.
    QCOMPARE(q->recNo(), 1);
    QCOMPARE(q->fieldValue(u"code"_s).toString(), QStringLiteral("红A"));
    commit();
    QCOMPARE(tableRows(), (QList<QVariantList>{m_fixture[0], m_fixture[2]}));

    // Deleting the last row: the data set is empty, with no current row.
    q->deleteRecord();
    // There was no row behind the deleted one, so the position steps back from 1 to 0.
    QCOMPARE(q->recNo(), 0);
    q->deleteRecord();
    QCOMPARE(deleted.size(), 3);
    QVERIFY(q->isEmpty());
    QCOMPARE(q->recNo(), -1);
    QVERIFY(q->eof());
    // An emptied data set stays open, and only its current row is missing; deleting once more is
    // therefore an error.
    QVERIFY(q->active());
    QVERIFY_THROWS_EXCEPTION(EAppError, q->deleteRecord());
    commit();
    QCOMPARE(tableRows(), QList<QVariantList>());
}

void TestSqlQuery::locate_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("found"); // row, or -1

    // The two options are independent bits; 0 asks for an exact match in which case counts.
    const int ci = TSqlQuery::CaseInsensitive;
    const int prefix = TSqlQuery::PartialKey;
    QTest::newRow("prefix ignoring case") << "code" << QVariant(u"ab"_s) << (ci | prefix) << 0;
    // XB1 contains this text, but not at its beginning.
    QTest::newRow("inner text is no prefix") << "code" << QVariant(u"B1"_s) << (ci | prefix) << -1;
    QTest::newRow("prefix, case counts") << "code" << QVariant(u"xb"_s) << prefix << -1;
    QTest::newRow("prefix, same case") << "code" << QVariant(u"XB"_s) << prefix << 1;
    QTest::newRow("exact ignoring case") << "code" << QVariant(u"ab12"_s) << ci << 0;
    QTest::newRow("exact is no prefix match") << "code" << QVariant(u"AB1"_s) << ci << -1;
    QTest::newRow("exact, case counts") << "code" << QVariant(u"ab12"_s) << 0 << -1;
    QTest::newRow("exact") << "code" << QVariant(u"XB1"_s) << 0 << 1;
    QTest::newRow("Chinese prefix") << "code" << QVariant(u"红"_s) << prefix << 2;
    QTest::newRow("number") << "weight" << QVariant(200) << 0 << 1;
    // An invalid QVariant searches for NULL. AB12 at position 0 is the only row whose note is
    // NULL.
    QTest::newRow("NULL") << "note" << QVariant() << 0 << 0;
    // An empty text is not NULL, so it does not find AB12's missing note.
    QTest::newRow("text finds no NULL") << "note" << QVariant(u""_s) << ci << -1;
}

void TestSqlQuery::locate()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(int, options);
    QFETCH(int, found);
    auto q = makeQuery(AllRows);
    q->open();
    // Starting on the last row shows that the search does not begin at the current row: hits at 0
    // and 1 lie before it.
    q->last();
    QCOMPARE(q->locate(field, value, TSqlQuery::LocateOptions(options)), found >= 0);
    QCOMPARE(q->recNo(), found >= 0 ? found : 2); // not found: the current row stays
}

void TestSqlQuery::setFieldValue_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("stored"); // invalid: refused

    // An invalid variant in the "stored" column marks input that setFieldValue() must refuse.
    const QVariant refused;
    // The limits are tried as text and as number, since both have to be checked: an unsigned
    // 16-bit column holds 0 to 65535, a signed one -32768 to 32767.
    QTest::newRow("unsigned 16: top") << "weight" << QVariant(u"65535"_s) << QVariant(65535);
    QTest::newRow("unsigned 16: number") << "weight" << QVariant(65535) << QVariant(65535);
    QTest::newRow("unsigned 16: blanks around") << "weight" << QVariant(u" 42 "_s) << QVariant(42);
    QTest::newRow("unsigned 16: one above") << "weight" << QVariant(u"65536"_s) << refused;
    QTest::newRow("unsigned 16: number above") << "weight" << QVariant(65536) << refused;
    QTest::newRow("unsigned 16: minus one") << "weight" << QVariant(u"-1"_s) << refused;
    QTest::newRow("unsigned 16: negative number") << "weight" << QVariant(-1) << refused;
    QTest::newRow("unsigned 16: text") << "weight" << QVariant(u"abc"_s) << refused;
    QTest::newRow("unsigned 16: fraction") << "weight" << QVariant(u"12.5"_s) << refused;
    QTest::newRow("signed 16: bottom") << "dev" << QVariant(u"-32768"_s) << QVariant(-32768);
    QTest::newRow("signed 16: top") << "dev" << QVariant(32767) << QVariant(32767);
    QTest::newRow("signed 16: below") << "dev" << QVariant(u"-32769"_s) << refused;
    QTest::newRow("signed 16: above") << "dev" << QVariant(32768) << refused;
    QTest::newRow("signed 16: text after digits") << "dev" << QVariant(u"7x"_s) << refused;
    QTest::newRow("flag: one") << "flag" << QVariant(u"1"_s) << QVariant(1);
    QTest::newRow("flag: number") << "flag" << QVariant(1) << QVariant(1);
    QTest::newRow("flag: true") << "flag" << QVariant(true) << QVariant(1);
    // A TINYINT ends at 127, so 300 does not fit, whatever display width the column declares.
    QTest::newRow("flag: too big") << "flag" << QVariant(300) << refused;
    QTest::newRow("text: number") << "note" << QVariant(123) << QVariant(u"123"_s);
}

void TestSqlQuery::setFieldValue()
{
    QFETCH(QString, field);
    QFETCH(QVariant, input);
    QFETCH(QVariant, stored);
    auto q = makeQuery(AllRows);
    // The label differs from the column name, so the message check below shows which of the two
    // the user gets to read for weight.
    q->setFieldLabel(u"weight"_s, QStringLiteral("纸管重量"));
    q->open();
    q->moveTo(1);
    const QVariant before = q->fieldValue(field);
    q->edit();
    if (!stored.isValid()) {
        try {
            q->setFieldValue(field, input);
            // Reached only when the value was accepted; QFAIL returns, so the checks after the
            // catch are skipped.
            QFAIL(qPrintable(QStringLiteral("stored as %1").arg(q->fieldValue(field).toString())));
        } catch (const EAppError &e) {
            // The message has to name both the field, by its label, and the refused input.
            QVERIFY2(e.message().contains(q->fieldLabel(field)), qPrintable(e.message()));
            QVERIFY2(e.message().contains(input.toString()), qPrintable(e.message()));
        }
        QCOMPARE(q->fieldValue(field), before);
        QVERIFY(!q->modified());
        // Nothing was modified, so this post ends the edit without changing the table, and
        // expected stays equal to the fixture.
        q->post();
    } else {
        q->setFieldValue(field, input);
        q->post();
        // Compared as text, because the field keeps the column's own type while the data row holds
        // an int; the input true, for example, has to come out as "1".
        QCOMPARE(q->fieldValue(field).toString(), stored.toString());
    }
    commit();
    QList<QVariantList> expected = m_fixture;
    const int column = q->fieldIndex(field);
    if (stored.isValid())
        expected[1][column] = stored;
    QCOMPARE(tableRows(), expected);
}

void TestSqlQuery::specialTexts_data()
{
    QTest::addColumn<QString>("text");
    // Each text would break or change a statement that was put together by plain quoting: quotes,
    // backslashes at the end, a LIKE wildcard, and signs that look like a comment or a named
    // parameter.
    QTest::newRow("quote") << "it's";
    QTest::newRow("double quotes") << "\"A\"";
    QTest::newRow("backslash") << "a\\b\\";
    QTest::newRow("backslash quote") << "x\\'";
    QTest::newRow("percent and underscore") << "100%_";
    QTest::newRow("Chinese") << "纸管红色 筒";
    QTest::newRow("comment and colon") << "a;b-- :c";
}

void TestSqlQuery::specialTexts()
{
    QFETCH(QString, text);
    {
        auto q = makeQuery(AllRows);
        q->open();
        q->append();
        q->setFieldValue(u"code"_s, text);
        q->post();
        QCOMPARE(q->fieldValue(u"code"_s).toString(), text);
        // An update writes it as well.
        q->moveTo(0);
        q->edit();
        // note holds ten characters, so a longer text added to the data rows would be cut here and
        // not refused.
        q->setFieldValue(u"note"_s, text.left(10));
        q->post();
        commit();
    }
    // The inserted row got id 100 from the counter init() set.
    QCOMPARE(m_direct->rows(QStringLiteral("SELECT code FROM tk_test_query WHERE id = 100")),
             (QList<QVariantList>{{text}}));
    QCOMPARE(m_direct->scalar(QStringLiteral("SELECT note FROM tk_test_query WHERE id = 1")).toString(), text.left(10));
    // BINARY compares bytes, so the column's case-insensitive collation cannot count a text that
    // is only similar.
    QCOMPARE(
        m_direct->scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_query WHERE BINARY code = ?"), {text}).toInt(),
        1);

    // Found again, as a parameter and by locate.
    auto q = makeQuery(QStringLiteral("SELECT id, code FROM tk_test_query WHERE code = :code"));
    // The value is bound to :code, so a text containing ":c" or "--" is searched for as it stands.
    q->setParam(u"code"_s, text);
    q->open();
    QCOMPARE(q->recordCount(), 1);
    QCOMPARE(q->fieldValue(u"code"_s).toString(), text);
    auto all = makeQuery(AllRows);
    all->open();
    QVERIFY(all->locate(u"code"_s, text));
    QCOMPARE(all->fieldValue(u"id"_s).toInt(), 100);
}

void TestSqlQuery::refusedWrite_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("receiver");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<int>("kind");

    // Each refusal runs twice: with a handler installed the data set reports the error to it,
    // without one the same error is thrown.
    for (bool receiver : {true, false}) {
        const char *suffix = receiver ? ", reported" : ", thrown";
        QTest::addRow("duplicate key%s", suffix)
            << "insert" << receiver << 1062 << "Duplicate entry" << int(TSqlQuery::UpdateKind::Insert);
        QTest::addRow("text too long%s", suffix)
            << "edit" << receiver << 1406 << "Data too long" << int(TSqlQuery::UpdateKind::Modify);
        QTest::addRow("referenced row%s", suffix)
            << "delete" << receiver << 1451 << "foreign key constraint" << int(TSqlQuery::UpdateKind::Delete);
    }
}

void TestSqlQuery::refusedWrite()
{
    QFETCH(QString, write);
    QFETCH(bool, receiver);
    QFETCH(int, errorCode);
    QFETCH(QString, serverText);
    QFETCH(int, kind);

    auto q = makeQuery(AllRows);
    int reported = 0;
    int reportedCode = 0;
    QString reportedText;
    int reportedKind = -1;
    if (receiver) {
        // The handler only records what it is given. The checks come after run(), because a
        // failing QCOMPARE in here would leave the lambda and not the test.
        q->setUpdateErrorHandler(this, [&](TSqlQuery *dataSet, const EDatabaseError &error, TSqlQuery::UpdateKind k) {
            QCOMPARE(dataSet, q.get());
            ++reported;
            reportedCode = error.errorCode();
            reportedText = error.message();
            reportedKind = int(k);
        });
    }
    q->open();
    // The steps are kept in one place so that the reported and the thrown case do exactly the
    // same.
    const auto run = [&] {
        if (write == QLatin1String("insert")) {
            q->append();
            // The code of the row with id 2, so the unique key refuses it with 1062.
            q->setFieldValue(u"code"_s, QStringLiteral("XB1"));
            q->post();
        } else if (write == QLatin1String("edit")) {
            q->moveTo(2);
            q->edit();
            // Eleven characters for a VARCHAR(10), refused with 1406.
            q->setFieldValue(u"note"_s, QStringLiteral("十一个字符十一个字符十"));
            q->post();
        } else {
            q->deleteRecord(); // AB12 has detail rows
        }
    };
    if (receiver) {
        run();
        // No exception reached this point, and the handler was called exactly once.
        QCOMPARE(reported, 1);
        QCOMPARE(reportedCode, errorCode);
        QVERIFY2(reportedText.contains(serverText), qPrintable(reportedText));
        QCOMPARE(reportedKind, kind);
        // The refused change stays in the data set, unwritten, until it is read again.
        QCOMPARE(q->state(), TSqlQuery::State::Browse);
        // With a handler the data set and the table now differ: the data set shows 3 + 1 rows
        // after the insert or 3 - 1 after the delete, while the table still has its three.
        if (write == QLatin1String("insert"))
            QCOMPARE(q->recordCount(), 4);
        else if (write == QLatin1String("edit"))
            QCOMPARE(q->fieldValue(u"note"_s).toString(), QStringLiteral("十一个字符十一个字符十"));
        else
            QCOMPARE(q->recordCount(), 2);
    } else {
        try {
            run();
            QFAIL("the refused write was not reported");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.errorCode(), errorCode);
            QVERIFY2(e.message().contains(serverText), qPrintable(e.message()));
        }
    }
    commit();
    // The commit has nothing of the refused write to make permanent.
    QCOMPARE(tableRows(), m_fixture);
    // Read again, the data set holds what the server holds.
    q->refresh();
    QCOMPARE(q->recordCount(), m_fixture.size());
    for (int row = 0; row < m_fixture.size(); ++row)
        for (int column = 0; column < m_fixture[row].size(); ++column)
            QCOMPARE(q->value(row, column).toString(), m_fixture[row][column].toString());
}

void TestSqlQuery::writeTargetFromSelect()
{
    // Without a table named, nothing is written, whatever the select reads.
    auto q = makeQuery(
        QStringLiteral("SELECT id, code, note,\n"
                       "  (SELECT COUNT(*) FROM tk_test_query_detail WHERE tk_test_query_detail.code = M.code) AS n\n"
                       "FROM tk_test_query M ORDER BY id"));
    const QString detailRows = QStringLiteral("SELECT id, code, val FROM tk_test_query_detail ORDER BY id");
    const QList<QVariantList> details = m_direct->rows(detailRows);
    // Takes back the table that makeQuery() named.
    q->setUpdateTable({}, {});
    q->open();
    // The current row is AB12, which has two detail rows.
    QCOMPARE(q->fieldValue(u"n"_s).toInt(), 2);
    q->edit();
    q->setFieldValue(u"note"_s, QStringLiteral("写哪里"));
    // The select reads two tables, and neither is picked as a target by guesswork: post() fails,
    // and both tables are compared with their earlier contents below.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, q->post());
    commit();
    QCOMPARE(tableRows(), m_fixture);
    QCOMPARE(m_direct->rows(detailRows), details);

    // Named explicitly, the same select writes its own table.
    auto named = makeQuery(q->sql());
    // Here the key field is given by name too, so the computed column n has no part in finding the
    // row.
    named->setUpdateTable(QStringLiteral("tk_test_query"), QStringLiteral("id"));
    named->open();
    named->edit();
    named->setFieldValue(u"note"_s, QStringLiteral("写这里"));
    named->post();
    // The computed column is still there after the post, with its value unchanged.
    QCOMPARE(named->fieldValue(u"n"_s).toInt(), 2);
    commit();
    QCOMPARE(m_direct->scalar(QStringLiteral("SELECT note FROM tk_test_query WHERE id = 1")).toString(),
             QStringLiteral("写这里"));
}

// The table is read from the server once; a data set that opens with another select afterwards
// writes the values where that select puts them.
void TestSqlQuery::anotherSelectWritesByItsOwnFields()
{
    auto q = makeQuery(AllRows);
    q->open();
    q->close();
    // The order is reversed: note was field 5 and is now field 0, where id used to be. Positions
    // remembered from the first open() would write the note's text to the wrong column.
    q->setSQL(QStringLiteral("SELECT note, flag, dev, weight, code, id FROM tk_test_query ORDER BY id"));
    q->open();
    q->edit();
    q->setFieldValue(u"note"_s, QStringLiteral("新"));
    q->post();
    commit();
    QList<QVariantList> expected = m_fixture;
    expected[0][5] = QStringLiteral("新");
    QCOMPARE(tableRows(), expected);
}

void TestSqlQuery::keyFromTheServer_data()
{
    QTest::addColumn<QString>("columns"); // of the scratch table tk_test_key, besides note VARCHAR(7) NULL
    QTest::addColumn<QString>("select");
    QTest::addColumn<QStringList>("key"); // empty: no row can be identified, so nothing is written

    const QString all = QStringLiteral("SELECT * FROM tk_test_key ORDER BY code");
    QTest::newRow("primary key") << "id INT NOT NULL PRIMARY KEY, code VARCHAR(10) NOT NULL, UNIQUE KEY (code)" << all
                                 << QStringList{u"id"_s};
    // The expected fields follow the order in the key, code before id, and not the order of the
    // columns.
    QTest::newRow("primary key over two columns")
        << "id INT NOT NULL, code VARCHAR(10) NOT NULL, PRIMARY KEY (code, id)" << all
        << QStringList{u"code"_s, u"id"_s};
    QTest::newRow("unique key only") << "id INT NULL, code VARCHAR(10) NOT NULL, UNIQUE KEY (code)" << all
                                     << QStringList{u"code"_s};
    // Both keys would do; the one with fewer columns wins although it is declared second.
    QTest::newRow("the narrower unique key")
        << "id INT NOT NULL, code VARCHAR(10) NOT NULL, UNIQUE KEY a (id, code), UNIQUE KEY b (code)" << all
        << QStringList{u"code"_s};
    // The value of id is not in the data set, so it cannot identify a row; the unique key over
    // code takes its place.
    QTest::newRow("primary key the select does not read")
        << "id INT NOT NULL PRIMARY KEY, code VARCHAR(10) NOT NULL, UNIQUE KEY (code)"
        << "SELECT code, note FROM tk_test_key ORDER BY code" << QStringList{u"code"_s};
    // A unique key admits several rows with NULL, so it does not tell every row apart.
    QTest::newRow("unique key over a column that may be NULL")
        << "id INT NULL, code VARCHAR(10) NULL, UNIQUE KEY (code)" << all << QStringList();
    // The index covers only the first three characters of code, and such a key is not used either.
    QTest::newRow("unique key over a prefix")
        << "id INT NULL, code VARCHAR(10) NOT NULL, UNIQUE KEY (code(3))" << all << QStringList();
    QTest::newRow("no key") << "id INT NULL, code VARCHAR(10) NOT NULL, KEY (code)" << all << QStringList();
}

void TestSqlQuery::keyFromTheServer()
{
    QFETCH(QString, columns);
    QFETCH(QString, select);
    QFETCH(QStringList, key);
    // A run that was broken off may have left the table behind with other columns.
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_key"));
    m_direct->exec(QStringLiteral("CREATE TABLE tk_test_key (%1, note VARCHAR(7) NULL) ENGINE=InnoDB DEFAULT "
                                  "CHARSET=utf8mb4")
                       .arg(columns));
    // The guard also drops the table when a failed check returns early. Both regular ways out
    // commit first, which frees the table from the data module's transaction before the DROP.
    const auto drop = qScopeGuard([this] { m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_key")); });
    m_direct->exec(QStringLiteral("INSERT INTO tk_test_key(id, code, note) VALUES (1, 'A', 'a'), (2, 'B', 'b')"));
    const QString rows = QStringLiteral("SELECT id, code, note FROM tk_test_key ORDER BY code");
    const QList<QVariantList> before = m_direct->rows(rows);

    auto q = makeQuery(select);
    q->setUpdateTable(QStringLiteral("tk_test_key"));
    q->open();
    QCOMPARE(q->keyFields(), key);
    // The editors' limits come from the same place.
    QCOMPARE(q->fieldMaxChars(QStringLiteral("code")), 10);
    QCOMPARE(q->fieldMaxChars(QStringLiteral("note")), 7);
    // One select leaves id out. Where it is read, 0 stands for no limit on characters, since the
    // column is a number.
    if (q->fieldIndex(QStringLiteral("id")) >= 0)
        QCOMPARE(q->fieldMaxChars(QStringLiteral("id")), 0);

    QVERIFY(q->locate(QStringLiteral("code"), QStringLiteral("B")));
    q->edit();
    // Seven characters, exactly what note can hold.
    q->setFieldValue(QStringLiteral("note"), QStringLiteral("changed"));
    if (key.isEmpty()) {
        // Without a key no update can be aimed at a single row, so the post fails and the table
        // stays as it was.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, q->post());
        commit();
        QCOMPARE(m_direct->rows(rows), before);
        return;
    }
    q->post();
    // A change of the key itself reaches the row by the key it had.
    q->edit();
    // Where code belongs to the key, the update has to search for "B" while it writes "C".
    q->setFieldValue(QStringLiteral("code"), QStringLiteral("C"));
    q->post();
    QCOMPARE(q->fieldValue(QStringLiteral("note")).toString(), QStringLiteral("changed"));
    commit();
    QList<QVariantList> expected = before;
    expected[1][1] = QStringLiteral("C");
    expected[1][2] = QStringLiteral("changed");
    const QList<QVariantList> after = m_direct->rows(rows);
    QCOMPARE(after.size(), 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            QCOMPARE(after[r][c].toString(), expected[r][c].toString());
    // Now the row is searched for by the key it has since the last post; an outdated "B" would
    // delete nothing and leave two rows.
    q->deleteRecord();
    commit();
    QCOMPARE(m_direct->scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_key")).toInt(), 1);
    QCOMPARE(m_direct->scalar(QStringLiteral("SELECT code FROM tk_test_key")).toString(), QStringLiteral("A"));
}

void TestSqlQuery::masterDetail()
{
    auto master = makeQuery(AllRows);
    auto detail =
        makeQuery(QStringLiteral("SELECT code, val FROM tk_test_query_detail WHERE code = :code ORDER BY id"));
    // The detail's :code takes the value of the master's field of the same name, so no parameter
    // is set by hand.
    detail->setMasterSource(master.get());
    master->open();
    detail->open();
    QCOMPARE(detail->recordCount(), 2);
    // Attached after the first open(), so only the runs caused by the master are counted.
    EventCount reruns(detail.get(), TSqlQuery::Event::AfterOpen);

    master->next(); // XB1
    QCOMPARE(reruns.size(), 1);
    QCOMPARE(detail->recordCount(), 1);
    QCOMPARE(detail->fieldValue(u"val"_s).toInt(), 3);
    master->next(); // 红A
    QCOMPARE(reruns.size(), 2);
    QVERIFY(detail->isEmpty());

    // Suspended: no runs while the master moves, one afterwards for the new row.
    master->disableControls();
    // Goes by way of AB12 to XB1. The detail last ran for 红A, so one run is due when the controls
    // are enabled, and none for AB12.
    master->first();
    master->next();
    QCOMPARE(reruns.size(), 2);
    master->enableControls();
    QCOMPARE(reruns.size(), 3);
    QCOMPARE(detail->recordCount(), 1);
    QCOMPARE(detail->fieldValue(u"code"_s).toString(), QStringLiteral("XB1"));

    // Suspended and back on the same row: nothing to run.
    master->disableControls();
    // XB1 to 红A and back: the master ends on the row the detail already shows, so the count stays
    // at 3.
    master->next();
    master->prior();
    master->enableControls();
    QCOMPARE(reruns.size(), 3);

    // A row being inserted has no detail rows yet.
    master->append();
    // The new row's code is NULL, and code = NULL matches nothing; the detail still runs once to
    // become empty.
    QCOMPARE(reruns.size(), 4);
    QVERIFY(detail->isEmpty());
    master->cancel();
    // Cancelling returns the master to XB1, which is another change of row and so another run.
    QCOMPARE(reruns.size(), 5);
    QCOMPARE(detail->recordCount(), 1);
}

void TestSqlQuery::namedParameters_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("id");
    QTest::addColumn<QList<int>>("ids");

    QTest::newRow("matches a code") << "AB12" << 0 << QList<int>{1};
    QTest::newRow("matches a note") << "x" << 0 << QList<int>{2};
    QTest::newRow("matches code and note") << "红A" << 0 << QList<int>{3};
    // No code or note is "none", so only the last condition can match, which proves that :id and
    // the third :code are bound.
    QTest::newRow("the third use") << "none" << 3 << QList<int>{3};
    // The value looks like a parameter but is plain text: it is not replaced again and matches no
    // row.
    QTest::newRow("nothing") << ":code" << 1 << QList<int>{};
}

void TestSqlQuery::namedParameters()
{
    QFETCH(QString, code);
    QFETCH(int, id);
    QFETCH(QList<int>, ids);
    // Makes row 3 match by code and by note at once; it must still come back once.
    m_direct->exec(QStringLiteral("UPDATE tk_test_query SET note = '红A' WHERE id = 3"));
    // Three places only look like parameters: ':code' in quotes, `:alias` in backticks and :id in
    // the comment. The real ones are :code, used three times with one value, and the :id in the
    // WHERE clause.
    auto q = makeQuery(QStringLiteral("SELECT id, ':code' AS lit, `code` AS `:alias`\n"
                                      "FROM tk_test_query -- :id is not used here\n"
                                      "WHERE code = :code OR note = :code OR (:code = 'none' AND id = :id)\n"
                                      "ORDER BY id"));
    q->setParam(u"code"_s, code);
    q->setParam(u"id"_s, id);
    q->open();
    QCOMPARE(q->fieldNames(), (QStringList{u"id"_s, u"lit"_s, u":alias"_s}));
    QList<int> got;
    for (int row = 0; row < q->recordCount(); ++row) {
        got << q->value(row, 0).toInt();
        // The quoted text comes back unchanged, so the parameter's value was not put into it.
        QCOMPARE(q->value(row, 1).toString(), QStringLiteral(":code"));
    }
    QCOMPARE(got, ids);
}

TK_TEST_MAIN_ERP(TestSqlQuery)
#include "tst_sql_query.moc"
