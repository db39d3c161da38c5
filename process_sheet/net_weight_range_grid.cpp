/*
 * Edits ranges in a two-column table whose cells hold plain text. Stored text is parsed into rows
 * on loading; on reading back, the rows go through netWeightRangesText, whose cleaned rows replace
 * the shown ones and whose error leads the user to a cell. The row count follows the cursor: Down
 * may append a row, and a change of the current cell may remove the last one. Rebuilding the rows
 * blocks the table's signals to keep this handling out of it.
 */
#include "process_sheet/net_weight_range_grid.h"

#include "widgets/dialogs.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>

namespace {

// Cell editor of up to four decimal digits. Every keystroke is written to the cell at once, so
// that "is the last row empty?" sees what the user is typing.
class TBoundEditDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setAlignment(Qt::AlignCenter);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edit));
        // textEdited comes from user input and not from setText(), so filling the editor from the
        // cell commits nothing. The cast is needed because createEditor is const and the signal is
        // not.
        connect(edit, &QLineEdit::textEdited, this,
                [this, edit] { emit const_cast<TBoundEditDelegate *>(this)->commitData(edit); });
        return edit;
    }
};

} // namespace

TNetWeightRangeGrid::TNetWeightRangeGrid(QWidget *parent) : QTableWidget(1, 2, parent)
{
    setHorizontalHeaderLabels({QStringLiteral("克重下限"), QStringLiteral("克重上限")});
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    horizontalHeader()->setFont(titleFont);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setColumnWidth(0, 100);
    setColumnWidth(1, 100);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);

    setFrameShape(QFrame::NoFrame);
    setAlternatingRowColors(true);
    QPalette p = palette();
    p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    setPalette(p);

    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setItemDelegate(new TBoundEditDelegate(this));

    // The table clones this item for cells first filled by typing, and setCellText() clones it
    // too, so both are centred.
    auto *prototype = new QTableWidgetItem;
    prototype->setTextAlignment(Qt::AlignCenter);
    setItemPrototype(prototype);

    connect(this, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { sgCyNetWRangeSelection(column, row); });
}

QString TNetWeightRangeGrid::cellText(int row, int column) const
{
    const QTableWidgetItem *cell = item(row, column);
    return cell ? cell->text() : QString();
}

// A newly inserted row has no items yet and still reads as empty, since cellText() gives an empty
// text for a missing item.
bool TNetWeightRangeGrid::isRowEmpty(int row) const { return cellText(row, 0).isEmpty() && cellText(row, 1).isEmpty(); }

void TNetWeightRangeGrid::setCellText(int row, int column, const QString &text)
{
    QTableWidgetItem *cell = item(row, column);
    if (!cell) {
        cell = itemPrototype()->clone();
        setItem(row, column, cell);
    }
    cell->setText(text);
}

void TNetWeightRangeGrid::appendEmptyRow() { insertRow(rowCount()); }

void TNetWeightRangeGrid::setRows(const TNetWeightRows &rows)
{
    // An empty list still gives one row, which takes its texts from a default TNetWeightRow.
    setRowCount(qMax<qsizetype>(1, rows.size()));
    for (int r = 0; r < rowCount(); ++r) {
        const TNetWeightRow row = r < rows.size() ? rows.at(r) : TNetWeightRow();
        setCellText(r, 0, row.lower);
        setCellText(r, 1, row.upper);
    }
}

TNetWeightRows TNetWeightRangeGrid::rows() const
{
    TNetWeightRows result;
    for (int r = 0; r < rowCount(); ++r)
        result.append({cellText(r, 0), cellText(r, 1)});
    return result;
}

void TNetWeightRangeGrid::loadNetWRanges(const QString &text)
{
    // Rebuilding the rows must not count as the user leaving the last row.
    const QSignalBlocker blocker(this);
    setRowCount(0);
    setRows(parseNetWeightRanges(text));
}

QString TNetWeightRangeGrid::netWRangesText(bool *ok)
{
    TNetWeightRows cleaned = rows();
    const auto result = netWeightRangesText(cleaned);
    // The grid is rewritten on failure too, and before the error cell is selected.
    if (cleaned != rows()) {
        const QSignalBlocker blocker(this);
        setRows(cleaned);
    }
    if (const QString *text = std::get_if<QString>(&result)) {
        *ok = true;
        return *text;
    }

    const TNetWeightError &error = std::get<TNetWeightError>(result);
    Dialogs().message(error.message, QStringLiteral("输入错误"), TDialogs::Icon::Error);
    setCurrentCell(error.row, error.column);
    setFocus();
    edit(model()->index(error.row, error.column));
    *ok = false;
    return QString();
}

QString TNetWeightRangeGrid::sgCyNetWRangeGetEditMask(int, int) const { return QStringLiteral("9999;0"); }

int TNetWeightRangeGrid::sgCyNetWRangeCompareCells(int acol, int arow, int bcol, int brow) const
{
    return compareNetWeightCells(cellText(arow, acol), cellText(brow, bcol));
}

void TNetWeightRangeGrid::removeLastEmptyRow()
{
    // Row 0 stays even when empty, so the user keeps a row to type in.
    const int last = rowCount() - 1;
    if (last > 0 && isRowEmpty(last))
        removeRow(last);
}

void TNetWeightRangeGrid::removeEmptyRows()
{
    // Going upwards keeps the indexes of unvisited rows valid: if rows 1 and 3 of 0 to 3 are
    // empty, 3 goes first and 1 is still row 1.
    for (int r = rowCount() - 1; r > 0; --r)
        if (isRowEmpty(r))
            removeRow(r);
}

void TNetWeightRangeGrid::sgCyNetWRangeSelection(int col, int row)
{
    // With rows 0 to 3 and row 3 empty, moving to row 2 removes row 3, while moving within row 3
    // keeps it. A row of -1 means no current cell.
    if (row >= 0 && row != rowCount() - 1)
        removeLastEmptyRow();
}

void TNetWeightRangeGrid::keyPressEvent(QKeyEvent *event)
{
    // Arrow keys may carry the keypad modifier, which must not count as a modifier here.
    const bool plainDown = event->key() == Qt::Key_Down &&
                           (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier;
    // The row is added before the base class handles the key, so that Down finds it and moves
    // there. An empty last row prevents another.
    if (plainDown && currentRow() == rowCount() - 1 && !isRowEmpty(currentRow()))
        appendEmptyRow();
    QTableWidget::keyPressEvent(event);
}
