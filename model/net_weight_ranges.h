#pragma once

#include <QList>
#include <QString>

#include <variant>

// One row of the net-weight range editor: the two cell texts as they stand.
struct TNetWeightRow
{
    QString lower;
    QString upper;

    bool isEmpty() const { return lower.isEmpty() && upper.isEmpty(); }
    bool operator==(const TNetWeightRow &) const = default;
};
using TNetWeightRows = QList<TNetWeightRow>;

// A rejected row: the data row (from 0), the column (0 lower bound, 1 upper bound) and the message.
struct TNetWeightError
{
    int row = 0;
    int column = 0;
    QString message;
    bool operator==(const TNetWeightError &) const = default;
};

// Splits a stored ranges text into rows: every "digits [/-] digits" (blanks allowed around the
// separator) in order; everything else is skipped. No match gives no rows.
TNetWeightRows parseNetWeightRanges(const QString &text);

// Orders two cell texts: numerically when both are numbers, otherwise byte-wise on their UTF-8.
int compareNetWeightCells(const QString &a, const QString &b);

// Turns the rows into the ranges text "l-u,l-u,...". An empty first row means no ranges and leaves
// the rows alone; otherwise later empty rows are removed and the rows sorted by lower bound, in
// place, before the first failing check is reported.
std::variant<QString, TNetWeightError> netWeightRangesText(TNetWeightRows &rows);

// The hint shown under the range editor.
QString netWRangeHintText();
