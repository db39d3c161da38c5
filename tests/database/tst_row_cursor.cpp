/*
 * Puts a TRowCursor through one move per data row and checks the row, bof and eof it reports
 * afterwards. moves_data() names a row count, a start row and a move; moves() opens the cursor
 * with first(), goes to the start row if there is one, and makes the move. The row count is handed
 * in with the calls that need it.
 */
#include "database/row_cursor.h"

#include <QTest>

// Where a data set stands: each move from a given place, with the flags it leaves.
class TestRowCursor : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
};

void TestRowCursor::moves_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("start"); // row moved to first (-1: as after opening)
    QTest::addColumn<QString>("move");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");

    QTest::newRow("opened") << 3 << -1 << QStringLiteral("none") << 0 << true << false;
    QTest::newRow("opened empty") << 0 << -1 << QStringLiteral("none") << -1 << true << true;
    QTest::newRow("next") << 3 << 0 << QStringLiteral("next") << 1 << false << false;
    // The row stays at 2; the vain step shows only in eof.
    QTest::newRow("next at the last row") << 3 << 2 << QStringLiteral("next") << 2 << false << true;
    QTest::newRow("next without rows") << 0 << -1 << QStringLiteral("next") << -1 << true << true;
    QTest::newRow("prior") << 3 << 2 << QStringLiteral("prior") << 1 << false << false;
    QTest::newRow("prior at the first row") << 3 << 0 << QStringLiteral("prior") << 0 << true << false;
    QTest::newRow("first") << 3 << 2 << QStringLiteral("first") << 0 << true << false;
    QTest::newRow("last") << 3 << 0 << QStringLiteral("last") << 2 << false << true;
    QTest::newRow("last without rows") << 0 << -1 << QStringLiteral("last") << -1 << true << true;
    // Two rows remain, so index 1 is still valid and now means the row that followed.
    QTest::newRow("current row deleted") << 3 << 1 << QStringLiteral("removed") << 1 << false << false;
    // Index 2 no longer exists among two rows, so the cursor falls back to 1, without raising eof.
    QTest::newRow("last row deleted") << 3 << 2 << QStringLiteral("removed") << 1 << false << false;
    QTest::newRow("only row deleted") << 1 << 0 << QStringLiteral("removed") << -1 << true << true;
    // setRow() leaves both flags down, whereas first() arrives at the same row 0 with bof set.
    QTest::newRow("row set without a move") << 3 << 2 << QStringLiteral("set 0") << 0 << false << false;
    QTest::newRow("closed") << 3 << 1 << QStringLiteral("clear") << -1 << true << true;
}

void TestRowCursor::moves()
{
    QFETCH(int, rows);
    QFETCH(int, start);
    QFETCH(QString, move);
    QFETCH(int, row);
    QFETCH(bool, bof);
    QFETCH(bool, eof);

    TRowCursor cursor;
    cursor.first(rows);
    // Skipped for -1, which keeps the state first() left, bof included.
    if (start >= 0)
        cursor.moveTo(start);
    // A name that fits no branch makes no move; "none" relies on this, but a misspelt name would
    // slip through the same way.
    if (move == QLatin1String("next"))
        cursor.next(rows);
    else if (move == QLatin1String("prior"))
        cursor.prior();
    else if (move == QLatin1String("first"))
        cursor.first(rows);
    else if (move == QLatin1String("last"))
        cursor.last(rows);
    else if (move == QLatin1String("removed"))
        cursor.rowRemoved(rows - 1);
    else if (move == QLatin1String("set 0"))
        cursor.setRow(0);
    else if (move == QLatin1String("clear"))
        cursor.clear();
    QCOMPARE(cursor.row(), row);
    QCOMPARE(cursor.bof(), bof);
    QCOMPARE(cursor.eof(), eof);
}

QTEST_APPLESS_MAIN(TestRowCursor)
#include "tst_row_cursor.moc"
