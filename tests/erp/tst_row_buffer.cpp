/*
 * Fills TRowBuffer from queries on a scratch table and checks it against the driver, against its
 * own edits and by key search. initTestCase() builds the table once through a direct connection;
 * the tests only read it and change nothing but their buffers, so their order does not matter.
 * Positions count from 0 while ids count from 1, so in an untouched buffer ordered by id, id n
 * stands at row n - 1.
 */
#include "tests/support/test_erp.h"

#include "erp/dm.h"

#include "database/row_buffer.h"
#include "database/sql_connection.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <memory>

// The rows of a data set, column by column: every value of every MySQL column kind reads back exactly
// as the driver handed it over (type, value, NULL), and rows keep their identity through inserts and
// deletions around them.
class TestRowBuffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readsWhatTheDriverReads_data();
    void readsWhatTheDriverReads();
    void editsKeepIdentities();
    void findsByKey();

private:
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_direct;
};

namespace {

const QString AllKinds = QStringLiteral("SELECT * FROM tk_test_row_buffer ORDER BY id");

// QVERIFY2 returns from this helper only, not from the test that called it. A caller that wants to
// stop at the first difference has to ask QTest::currentTestFailed().
void compareExactly(const QVariant &got, const QVariant &expected, const QString &where)
{
    const QByteArray w = where.toUtf8();
    // The types are compared on their own because QVariant's == converts between numeric types: an
    // int 5 equals a long long 5.
    QVERIFY2(got.metaType() == expected.metaType(),
             (w + ": type " + got.metaType().name() + ", not " + expected.metaType().name()).constData());
    QVERIFY2(got.isNull() == expected.isNull(), w.constData());
    QVERIFY2(got == expected, (w + ": " + got.toString().toUtf8() + " / " + expected.toString().toUtf8()).constData());
    // QString's == takes a null text and an empty one as equal, so the difference is checked
    // separately.
    if (expected.typeId() == QMetaType::QString)
        QVERIFY2(got.toString().isNull() == expected.toString().isNull(), w.constData());
}

// Builds the values of one row in column order. The member rowOf() called on the buffers below is
// something else: it turns a row identity into its present position.
QList<QVariant> rowOf(std::initializer_list<QVariant> values) { return QList<QVariant>(values); }

} // namespace

void TestRowBuffer::initTestCase()
{
    m_dm = std::make_unique<TfmDM>();
    m_direct = std::make_unique<TestErp::Direct>();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_row_buffer"));
    m_direct->exec(QStringLiteral("CREATE TABLE tk_test_row_buffer ("
                                  "  id INT NOT NULL PRIMARY KEY,"
                                  "  t TINYINT NULL, tu TINYINT UNSIGNED NULL, b TINYINT(1) NULL,"
                                  "  s SMALLINT NULL, su SMALLINT UNSIGNED NULL, m MEDIUMINT NULL,"
                                  "  i INT NULL, iu INT UNSIGNED NULL, g BIGINT NULL, gu BIGINT UNSIGNED NULL,"
                                  "  de DECIMAL(10,2) NULL, f FLOAT NULL, d DOUBLE NULL,"
                                  "  c CHAR(5) NULL, v VARCHAR(60) NULL, tx TEXT NULL,"
                                  "  dt DATE NULL, tm TIME NULL, dtm DATETIME(3) NULL, ts TIMESTAMP NULL, y YEAR NULL,"
                                  "  bl BLOB NULL, e ENUM('单包','双包') NULL"
                                  ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"));
    // Three hundred rows, more than the buffer samples before it makes room for the texts; every
    // seventh row NULL throughout, every fifth text empty, emoji and Chinese among the texts, the
    // extremes of each integer kind, a zero date the server kept from a lenient session.
    m_direct->exec(QStringLiteral("SET SESSION sql_mode = ''"));
    // The CAST matters: the sequence column is unsigned, and seq % 256 - 128 would leave the
    // unsigned range for small numbers. For seq 1 it gives -127, for 256 it gives -128. The
    // extremes and zero dates sit on 1 to 6, 8 and 9, none of them a multiple of 7, because the
    // NULL test comes first in each expression.
    m_direct->exec(QStringLiteral(
        "INSERT INTO tk_test_row_buffer "
        "SELECT seq, IF(seq % 7 = 0, NULL, seq % 256 - 128), IF(seq % 7 = 0, NULL, 255 - seq % 256), "
        "  IF(seq % 7 = 0, NULL, seq % 2), IF(seq % 7 = 0, NULL, IF(seq = 1, -32768, seq * 97)), "
        "  IF(seq % 7 = 0, NULL, IF(seq = 2, 65535, seq)), IF(seq % 7 = 0, NULL, -seq * 1000), "
        "  IF(seq % 7 = 0, NULL, IF(seq = 3, -2147483648, seq * 7919)), IF(seq % 7 = 0, NULL, IF(seq = 4, 4294967295, "
        "seq)), "
        "  IF(seq % 7 = 0, NULL, IF(seq = 5, -9223372036854775808, seq * 1000003)), "
        "  IF(seq % 7 = 0, NULL, IF(seq = 6, 18446744073709551615, seq)), IF(seq % 7 = 0, NULL, seq / 8), "
        "  IF(seq % 7 = 0, NULL, seq / 3), IF(seq % 7 = 0, NULL, seq / 7.5), "
        "  IF(seq % 7 = 0, NULL, IF(seq % 5 = 0, '', LEFT(CONCAT('c', seq), 5))), "
        "  IF(seq % 7 = 0, NULL, IF(seq % 5 = 0, '', CONCAT(ELT(1 + seq % 4, 'A', '红', '🌸', 'x y'), REPEAT('z', seq % "
        "40)))), "
        "  IF(seq % 7 = 0, NULL, REPEAT('纸管', seq % 30)), "
        "  IF(seq % 7 = 0, NULL, IF(seq = 8, '0000-00-00', '2023-04-08' - INTERVAL seq DAY)), "
        "  IF(seq % 7 = 0, NULL, SEC_TO_TIME(seq * 301)), "
        "  IF(seq % 7 = 0, NULL, IF(seq = 9, '0000-00-00 00:00:00', TIMESTAMP('2023-04-08 09:46:56.123') - INTERVAL "
        "seq HOUR)), "
        "  IF(seq % 7 = 0, NULL, TIMESTAMP('2023-01-01 00:00:00') + INTERVAL seq MINUTE), "
        "  IF(seq % 7 = 0, NULL, 1901 + seq % 200), IF(seq % 7 = 0, NULL, UNHEX(LPAD(HEX(seq), 6, '0'))), "
        "  IF(seq % 7 = 0, NULL, ELT(1 + seq % 2, '单包', '双包')) "
        "FROM (SELECT CAST(seq AS SIGNED) AS seq FROM seq_1_to_300) AS s"));
}

void TestRowBuffer::cleanupTestCase()
{
    // The data module goes first: a transaction still open on its connection would hold a metadata
    // lock on the table, and the DROP would wait for it.
    m_dm.reset();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_row_buffer"));
    m_direct.reset();
}

void TestRowBuffer::readsWhatTheDriverReads_data()
{
    QTest::addColumn<QString>("select");
    QTest::newRow("every kind of column") << AllKinds;
    QTest::newRow("no rows") << QStringLiteral("SELECT * FROM tk_test_row_buffer WHERE id < 0");
    // These columns belong to no table column, so their types come from the expression alone;
    // "mixed" joins a text and a number in one column.
    QTest::newRow("computed columns") << QStringLiteral(
        "SELECT id, CONCAT(v, '*S捻') AS label, i + 0.5 AS half, dt IS NULL AS missing, "
        "IF(id % 2 = 0, v, id) AS mixed FROM tk_test_row_buffer ORDER BY id");
}

void TestRowBuffer::readsWhatTheDriverReads()
{
    QFETCH(QString, select);
    // The same select runs twice. This first result is read value by value as the reference, the
    // second fills the buffer; the ORDER BY in the selects that return rows is what makes the two
    // line up.
    QSqlQuery plain = m_dm->ErpDB->run(select);
    const QSqlRecord fields = plain.record();
    QList<QVariantList> expected;
    while (plain.next()) {
        QVariantList row;
        for (int c = 0; c < fields.count(); ++c)
            row << plain.value(c);
        expected << row;
    }

    QSqlQuery query = m_dm->ErpDB->run(select);
    TRowBuffer rows(query.record());
    rows.readAll(query);
    QCOMPARE(rows.rowCount(), expected.size());
    QCOMPARE(rows.columnCount(), fields.count());
    for (int r = 0; r < expected.size(); ++r) {
        for (int c = 0; c < fields.count(); ++c) {
            compareExactly(rows.value(r, c), expected[r][c],
                           QStringLiteral("row %1, %2").arg(r).arg(fields.fieldName(c)));
            // Without this, one wrong column would be followed by a failure for each later value.
            if (QTest::currentTestFailed())
                return;
        }
        // A whole row is fetched by another call than a single value, so it is compared again in
        // full.
        const QList<QVariant> whole = rows.row(r);
        QCOMPARE(whole.size(), expected[r].size());
        for (int c = 0; c < fields.count(); ++c)
            compareExactly(whole[c], expected[r][c],
                           QStringLiteral("row %1 at once, %2").arg(r).arg(fields.fieldName(c)));
    }
}

void TestRowBuffer::editsKeepIdentities()
{
    QSqlQuery query =
        m_dm->ErpDB->run(QStringLiteral("SELECT id, v FROM tk_test_row_buffer WHERE id <= 5 ORDER BY id"));
    TRowBuffer rows(query.record());
    rows.readAll(query);
    QCOMPARE(rows.rowCount(), 5);
    // Identities are taken before any edit: second belongs to id 2 at position 1, fourth to id 4
    // at position 3.
    const TRowBuffer::TRowId second = rows.rowId(1);
    const TRowBuffer::TRowId fourth = rows.rowId(3);
    QVERIFY(second != 0 && fourth != 0 && second != fourth);
    // 0 is the identity of no row; positions before the first and after the last row give it.
    QCOMPARE(rows.rowId(-1), TRowBuffer::TRowId(0));
    QCOMPARE(rows.rowId(5), TRowBuffer::TRowId(0));

    // A row put in at the front moves the others down by one: second from 1 to 2, fourth from 3 to
    // 4.
    rows.insert(0, rowOf({QVariant(0), QVariant(QStringLiteral("新"))}));
    QCOMPARE(rows.rowOf(second), 2);
    QCOMPARE(rows.rowOf(fourth), 4);
    QVERIFY(rows.rowId(0) != 0);
    rows.set(4, rowOf({QVariant(40), QVariant(QStringLiteral("改"))}));
    QCOMPARE(rows.rowOf(fourth), 4); // a changed row is the same row
    QCOMPARE(rows.value(4, 1).toString(), QStringLiteral("改"));

    // A deleted row is gone; put back with its identity (a refused delete), it is found again.
    const QList<QVariant> removed = rows.row(2);
    // remove() hands back the identity of the row it took out, and the rows behind it move up:
    // fourth goes from 4 to 3.
    const quint64 id = rows.remove(2);
    QCOMPARE(id, second);
    QCOMPARE(rows.rowOf(second), -1);
    QCOMPARE(rows.rowOf(fourth), 3);
    // The third argument gives the row its old identity again, so identities held elsewhere stay
    // good.
    rows.insert(2, removed, id);
    QCOMPARE(rows.rowOf(second), 2);
    QCOMPARE(rows.row(2), removed);

    // Also when the buffer had become empty meanwhile.
    while (rows.rowCount() > 1)
        rows.remove(rows.rowCount() - 1);
    const TRowBuffer::TRowId last = rows.rowId(0);
    const QList<QVariant> lastRow = rows.row(0);
    // The arguments are evaluated before insert() starts, so the only row is already gone and the
    // insert meets an empty buffer. lastRow was copied beforehand for that reason.
    rows.insert(0, lastRow, rows.remove(0));
    QCOMPARE(rows.rowOf(last), 0);
    QCOMPARE(rows.rowOf(0), -1);
}

void TestRowBuffer::findsByKey()
{
    QSqlQuery query = m_dm->ErpDB->run(QStringLiteral("SELECT id, c, dt FROM tk_test_row_buffer ORDER BY id"));
    TRowBuffer rows(query.record());
    rows.readAll(query);
    QCOMPARE(rows.find({0}, {QVariant(151)}), 150);
    // Columns are given by index and the values in the same order, which need not be the table's:
    // column 1 is c, column 0 is id.
    QCOMPARE(rows.find({1, 0}, {QVariant(QStringLiteral("c151")), QVariant(151)}), 150);
    // All columns must match in the same row: "c151" exists and so does 152, but not together.
    QCOMPARE(rows.find({1, 0}, {QVariant(QStringLiteral("c151")), QVariant(152)}), -1);
    // NULL only equals NULL: the first row whose date is NULL is row 7 (id 7).
    QCOMPARE(rows.find({2}, {QVariant(QMetaType(QMetaType::QDate))}), 6);
}

TK_TEST_MAIN_ERP(TestRowBuffer)
#include "tst_row_buffer.moc"
