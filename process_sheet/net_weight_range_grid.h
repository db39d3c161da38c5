#pragma once

#include "model/net_weight_ranges.h"

#include <QTableWidget>

// The net-weight range editor of a fixed-weight process sheet: one range per row, lower bound and
// upper bound of up to four digits each. Down in a filled last row adds a row, and a trailing empty
// row disappears once the user leaves it; there is always at least one data row.
class TNetWeightRangeGrid : public QTableWidget
{
    Q_OBJECT

public:
    explicit TNetWeightRangeGrid(QWidget *parent = nullptr);

    // Shows a stored ranges text as rows, as far as it can be read; never validates.
    void loadNetWRanges(const QString &text);
    // The ranges text of the rows after cleaning and sorting them in the grid. On a wrong row the
    // user is told, the editor opens on the cell to correct and *ok becomes false.
    QString netWRangesText(bool *ok);

    // Up to four decimal digits and nothing else; the editor enforces it with a validator.
    QString sgCyNetWRangeGetEditMask(int col, int row) const;
    // The grid's order of two cells (numeric when both are numbers).
    int sgCyNetWRangeCompareCells(int acol, int arow, int bcol, int brow) const;
    void removeLastEmptyRow();
    void removeEmptyRows();

    QString cellText(int row, int column) const;
    bool isRowEmpty(int row) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sgCyNetWRangeSelection(int col, int row);
    void setRows(const TNetWeightRows &rows);
    TNetWeightRows rows() const;
    void setCellText(int row, int column, const QString &text);
    void appendEmptyRow();
};
