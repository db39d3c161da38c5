/*
 * Drives a shown TNetWeightRangeGrid through its public calls and through simulated keys, then
 * compares the rows, the current cell and the editor it ends up with. Every test function and data
 * row gets a fresh grid from init and loses it in cleanup, so the cases share no grid state. Many
 * cases load a text such as "100-200,201-300", act on the grid and read it back through the
 * helpers gridRows and openEditor. Cases that ask the grid for its text first create a
 * TFakeDialogs, which records the message boxes they check.
 */
#include "tests/widgets/fake_dialogs.h"

#include "process_sheet/net_weight_range_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Joins both bounds of each row with a bar, so that one comparison covers row count, order and
// content. An empty row reads "|", and a row holding only the lower bound 300 reads "300|".
QStringList gridRows(const TNetWeightRangeGrid &grid)
{
    QStringList rows;
    for (int r = 0; r < grid.rowCount(); ++r)
        rows << grid.cellText(r, 0) + u'|' + grid.cellText(r, 1);
    return rows;
}

// Qt item views parent their cell editors to the viewport, so the open editor is found among its
// children. The visibility test matters because a closed editor is deleted later and may still be
// a child. Returns null when no cell is being edited; the view owns the result.
QLineEdit *openEditor(const TNetWeightRangeGrid &grid)
{
    const auto editors = grid.viewport()->findChildren<QLineEdit *>();
    for (QLineEdit *e : editors)
        if (e->isVisible())
            return e;
    return nullptr;
}

} // namespace

class TestNetWeightRangeGrid : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void layout();
    void load_data();
    void load();
    void downAppendsOnlyAfterFilledLastRow_data();
    void downAppendsOnlyAfterFilledLastRow();
    void downWhileTyping();
    void leavingEmptyLastRowRemovesIt();
    void movingWithinLastRowKeepsIt();
    void editorAcceptsFourDigits();
    void textSortsAndCleansGrid();
    void emptyFirstRowLeavesGrid();
    void errorPutsEditorOnCell_data();
    void errorPutsEditorOnCell();
    void removeEmptyRowsKeepsFirst();

private:
    // Has no parent widget, so cleanup must delete it.
    TNetWeightRangeGrid *m_grid = nullptr;
};

void TestNetWeightRangeGrid::init()
{
    m_grid = new TNetWeightRangeGrid;
    m_grid->resize(300, 300);
    m_grid->show();
    // Keyboard focus is delivered only in an active window, and errorPutsEditorOnCell waits for
    // the editor to get it. That is why activation is awaited before setFocus.
    QApplication::setActiveWindow(m_grid);
    QVERIFY(QTest::qWaitForWindowActive(m_grid));
    m_grid->setFocus();
}

void TestNetWeightRangeGrid::cleanup()
{
    delete m_grid;
    m_grid = nullptr;
}

void TestNetWeightRangeGrid::layout()
{
    QCOMPARE(m_grid->columnCount(), 2);
    QCOMPARE(m_grid->rowCount(), 1);
    QCOMPARE(m_grid->horizontalHeaderItem(0)->text(), QStringLiteral("克重下限"));
    QCOMPARE(m_grid->horizontalHeaderItem(1)->text(), QStringLiteral("克重上限"));
    QCOMPARE(m_grid->columnWidth(0), 100);
    QCOMPARE(m_grid->columnWidth(1), 100);
    QVERIFY(m_grid->horizontalHeader()->font().bold());
    QCOMPARE(m_grid->horizontalHeader()->font().pixelSize(), 16);
    QVERIFY(m_grid->alternatingRowColors());
    QCOMPARE(m_grid->palette().color(QPalette::AlternateBase), QColor(245, 245, 245));
    // Compares the mask as a string only; what the editor accepts is tested in
    // editorAcceptsFourDigits.
    QCOMPARE(m_grid->sgCyNetWRangeGetEditMask(0, 1), QStringLiteral("9999;0"));

    // Row 0 exists from the start, so a second row is loaded to check that added rows are centred
    // and numbered too. Numbering starts at one: section 1 shows "2".
    m_grid->loadNetWRanges(QStringLiteral("1-2,3-4"));
    QCOMPARE(m_grid->item(1, 1)->textAlignment(), int(Qt::AlignCenter));
    QCOMPARE(m_grid->model()->headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
}

void TestNetWeightRangeGrid::load_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("empty") << QString() << QStringList{u"|"_s};
    // A text without digits loads like an empty one, as a single empty row.
    QTest::newRow("no digits") << QStringLiteral("无区间") << QStringList{u"|"_s};
    QTest::newRow("two") << QStringLiteral("100-200,201-300") << QStringList{u"100|200"_s, u"201|300"_s};
    // Loading keeps the stored order and drops the blank after the comma. Sorting happens later,
    // in netWRangesText.
    QTest::newRow("stored order") << QStringLiteral("201-300, 100-200") << QStringList{u"201|300"_s, u"100|200"_s};
}

void TestNetWeightRangeGrid::load()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rows);

    m_grid->loadNetWRanges(QStringLiteral("1-2,3-4,5-6,7-8")); // earlier rows must go
    // Puts the current cell in row 3, which the next load removes, so loading must also cope with
    // losing the current row.
    m_grid->setCurrentCell(3, 1);
    m_grid->loadNetWRanges(text);
    QCOMPARE(gridRows(*m_grid), rows);
}

void TestNetWeightRangeGrid::downAppendsOnlyAfterFilledLastRow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<int>("currentAfter");
    QTest::addColumn<int>("rowsAfterSecondDown");
    QTest::addColumn<bool>("clearUpperBound"); // of the first row, leaving a half-filled row

    // The first Down adds row 1 and moves there. The second finds row 1 empty, so the count stays
    // at 2.
    QTest::newRow("filled last row") << QStringLiteral("100-200") << 0 << 2 << 1 << 2 << false;
    QTest::newRow("empty only row") << QString() << 0 << 1 << 0 << 1 << false;
    // The first Down only moves from row 0 to row 1. Row 1 is the filled last row, so the second
    // Down appends a third.
    QTest::newRow("not the last row") << QStringLiteral("1-2,3-4") << 0 << 2 << 1 << 3 << false;
    QTest::newRow("lower bound only") << QStringLiteral("1-2") << 0 << 2 << 1 << 2 << true;
}

void TestNetWeightRangeGrid::downAppendsOnlyAfterFilledLastRow()
{
    QFETCH(QString, text);
    QFETCH(int, startRow);
    QFETCH(int, rowsAfter);
    QFETCH(int, currentAfter);
    QFETCH(int, rowsAfterSecondDown);
    QFETCH(bool, clearUpperBound);

    m_grid->loadNetWRanges(text);
    // Leaves the row as "1|", neither empty nor complete. The expected append shows that one bound
    // is enough for a row to count as filled.
    if (clearUpperBound)
        m_grid->item(0, 1)->setText(QString());
    m_grid->setCurrentCell(startRow, 1);
    QTest::keyClick(m_grid, Qt::Key_Down);
    QCOMPARE(m_grid->rowCount(), rowsAfter);
    QCOMPARE(m_grid->currentRow(), currentAfter);

    QTest::keyClick(m_grid, Qt::Key_Down);
    QCOMPARE(m_grid->rowCount(), rowsAfterSecondDown);
}

// The Down key has to store "12" in the cell before the grid judges its last row. Otherwise row 0
// would still count as empty and no row would be added.
void TestNetWeightRangeGrid::downWhileTyping()
{
    m_grid->loadNetWRanges(QString());
    m_grid->setCurrentCell(0, 0);
    QTest::keyClick(m_grid, Qt::Key_1); // typing opens the editor
    QLineEdit *editor = openEditor(*m_grid);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_2);
    QCOMPARE(editor->text(), QStringLiteral("12"));
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(m_grid->rowCount(), 2);
    QCOMPARE(m_grid->currentRow(), 1);
    QCOMPARE(m_grid->cellText(0, 0), QStringLiteral("12"));
}

// Down on the filled row 0 appends an empty row 1, and Up leaves it again, which takes the count
// from 2 back to 1.
void TestNetWeightRangeGrid::leavingEmptyLastRowRemovesIt()
{
    m_grid->loadNetWRanges(QStringLiteral("100-200"));
    m_grid->setCurrentCell(0, 1);
    QTest::keyClick(m_grid, Qt::Key_Down);
    QCOMPARE(m_grid->rowCount(), 2);

    QTest::keyClick(m_grid, Qt::Key_Up);
    QCOMPARE(m_grid->rowCount(), 1);
    QCOMPARE(m_grid->currentRow(), 0);
    QCOMPARE(gridRows(*m_grid), QStringList{u"100|200"_s});

    // The same with the editor open in the empty row.
    QTest::keyClick(m_grid, Qt::Key_Down);
    QCOMPARE(m_grid->rowCount(), 2);
    // With the editor open, Up goes to the editor and not to the grid, so the removal must also
    // work along that path.
    QTest::keyClick(m_grid, Qt::Key_F2);
    QLineEdit *editor = openEditor(*m_grid);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Up);
    QCOMPARE(m_grid->rowCount(), 1);
    QCOMPARE(m_grid->currentRow(), 0);

    // A filled last row stays when the user leaves it.
    m_grid->loadNetWRanges(QStringLiteral("1-2,3-4"));
    m_grid->setCurrentCell(1, 0);
    QTest::keyClick(m_grid, Qt::Key_Up);
    QCOMPARE(m_grid->rowCount(), 2);
}

void TestNetWeightRangeGrid::movingWithinLastRowKeepsIt()
{
    m_grid->loadNetWRanges(QStringLiteral("100-200"));
    m_grid->setCurrentCell(0, 0);
    QTest::keyClick(m_grid, Qt::Key_Down);
    QCOMPARE(m_grid->rowCount(), 2);
    QCOMPARE(m_grid->currentColumn(), 0);

    // Right changes the current cell but not the row, so row 1 must survive although it is still
    // empty.
    QTest::keyClick(m_grid, Qt::Key_Right);
    QCOMPARE(m_grid->currentRow(), 1);
    QCOMPARE(m_grid->currentColumn(), 1);
    QCOMPARE(m_grid->rowCount(), 2);

    // The only data row is never removed, empty or not.
    m_grid->loadNetWRanges(QString());
    m_grid->setCurrentCell(0, 0);
    m_grid->setCurrentCell(0, 1);
    // Row 0 is here both the last row and empty, yet the direct call must leave it.
    m_grid->removeLastEmptyRow();
    QCOMPARE(m_grid->rowCount(), 1);
}

void TestNetWeightRangeGrid::editorAcceptsFourDigits()
{
    m_grid->setCurrentCell(0, 0);
    QTest::keyClicks(m_grid, u"1"_s);
    QLineEdit *editor = openEditor(*m_grid);
    QVERIFY(editor);
    // The editor already holds "1". Of these keys "a", "-" and the blank are refused, 2, 3 and 4
    // fill it up to four digits, and 5 and 6 no longer fit.
    QTest::keyClicks(editor, u"2a-3 456"_s);
    QCOMPARE(editor->text(), QStringLiteral("1234"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(m_grid->cellText(0, 0), QStringLiteral("1234")); // Return commits from the event loop
}

void TestNetWeightRangeGrid::textSortsAndCleansGrid()
{
    TFakeDialogs dialogs;
    m_grid->loadNetWRanges(QStringLiteral("300-400,100-200"));
    m_grid->insertRow(1); // an empty middle row
    // Starts as the opposite of the expected result, so a call that leaves it unset is noticed.
    bool ok = false;
    QCOMPARE(m_grid->netWRangesText(&ok), QStringLiteral("100-200,300-400"));
    QVERIFY(ok);
    QCOMPARE(gridRows(*m_grid), (QStringList{u"100|200"_s, u"300|400"_s}));
    QVERIFY(dialogs.messages.isEmpty());

    // The stored text comes back unchanged.
    m_grid->loadNetWRanges(QStringLiteral("100-200,201-300"));
    // Ranges that merely adjoin, 200 followed by 201, do not overlap.
    QCOMPARE(m_grid->netWRangesText(&ok), QStringLiteral("100-200,201-300"));
    QVERIFY(ok);
}

// An empty first row means "no ranges": the text is empty and ok is true even though later rows
// hold bounds. The grid is then neither sorted nor cleaned, so 300|400 stays ahead of 100|200 and
// the empty row between them remains.
void TestNetWeightRangeGrid::emptyFirstRowLeavesGrid()
{
    TFakeDialogs dialogs;
    m_grid->loadNetWRanges(QStringLiteral("0-0,300-400,100-200")); // cleared below to keep items in place
    m_grid->item(0, 0)->setText(QString());
    m_grid->item(0, 1)->setText(QString());
    // insertRow creates no items, so cellText must read a cell without an item as empty text.
    m_grid->insertRow(2);
    bool ok = false;
    QCOMPARE(m_grid->netWRangesText(&ok), QString());
    QVERIFY(ok);
    QCOMPARE(gridRows(*m_grid), (QStringList{u"|"_s, u"300|400"_s, u"|"_s, u"100|200"_s}));
    QVERIFY(dialogs.messages.isEmpty());
}

void TestNetWeightRangeGrid::errorPutsEditorOnCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rowsAfter");

    // Sorting gives 100|200 and 200|300. The shared value 200 already counts as an overlap, and
    // the editor goes to the lower bound of the later row, cell (1, 0).
    QTest::newRow("overlap") << QStringLiteral("200-300,100-200") << 1 << 0 << QStringLiteral("克重区间有重叠")
                             << QStringList{u"100|200"_s, u"200|300"_s};
    QTest::newRow("equal bounds") << QStringLiteral("150-150") << 0 << 1 << QStringLiteral("克重上限必须大于克重下限")
                                  << QStringList{u"150|150"_s};
}

void TestNetWeightRangeGrid::errorPutsEditorOnCell()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, message);
    QFETCH(QStringList, rowsAfter);

    TFakeDialogs dialogs;
    m_grid->loadNetWRanges(text);
    // Starts away from both expected cells, so the grid itself must have moved the current cell.
    m_grid->setCurrentCell(0, 0);
    bool ok = true;
    QCOMPARE(m_grid->netWRangesText(&ok), QString());
    QVERIFY(!ok);
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages.first().text, message);
    QCOMPARE(dialogs.messages.first().caption, QStringLiteral("输入错误"));
    QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Error);
    QCOMPARE(m_grid->currentRow(), row);
    QCOMPARE(m_grid->currentColumn(), column);
    QCOMPARE(gridRows(*m_grid), rowsAfter); // sorting stays visible
    QLineEdit *editor = openEditor(*m_grid);
    QVERIFY(editor);
    QCOMPARE(editor->text(), m_grid->cellText(row, column));
    QTRY_VERIFY(editor->hasFocus());
}

// Empty rows go except the first; then a missing upper bound on a row the user added opens the
// editor on a cell that has no item yet.
void TestNetWeightRangeGrid::removeEmptyRowsKeepsFirst()
{
    TFakeDialogs dialogs;
    m_grid->loadNetWRanges(QStringLiteral("100-200"));
    m_grid->insertRow(1);
    m_grid->insertRow(2);
    // Sets column 0 only, so the upper bound of this row has no item.
    m_grid->setItem(2, 0, new QTableWidgetItem(QStringLiteral("300")));
    m_grid->insertRow(3);
    // Rows 1 and 3 go, and the row with 300 moves up from index 2 to 1.
    m_grid->removeEmptyRows();
    QCOMPARE(gridRows(*m_grid), (QStringList{u"100|200"_s, u"300|"_s}));

    bool ok = true;
    m_grid->netWRangesText(&ok);
    QVERIFY(!ok);
    QCOMPARE(dialogs.lastText(), QStringLiteral("输入错误"));
    QCOMPARE(m_grid->currentRow(), 1);
    QCOMPARE(m_grid->currentColumn(), 1);
    QVERIFY(openEditor(*m_grid));

    m_grid->loadNetWRanges(QString());
    m_grid->removeEmptyRows();
    QCOMPARE(m_grid->rowCount(), 1);
}

QTEST_MAIN(TestNetWeightRangeGrid)
#include "tst_net_weight_range_grid.moc"
