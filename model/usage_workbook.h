#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

// The layout of one usage workbook, as the plant's printed templates have it: title (row 1), export
// moment (row 2), a two-row header (rows 3 and 4) whose last four columns are the S- and Z-twist
// tube groups, and the data rows from row 5 on.
struct TUsageLayout
{
    // Style of a data column (row 5 and every later row).
    struct Column
    {
        double width = 8.43; // characters
        enum class HAlign { General, Left, Center, Right } hAlign = HAlign::General;
        bool vCenter = false;
        bool shrink = false;
        double fontSize = 12;
        QString numFormat; // empty: general
    };

    QString sheetName;
    QString title;
    // Header texts of the columns before the tube groups, each merged over rows 3 and 4 (A first).
    QStringList leadingHeaders;
    QList<Column> columns; // A first; the last four are S colour, S weight, Z colour, Z weight
};

// The two exports.
const TUsageLayout &CurrentUsageLayout();
const TUsageLayout &TechHistoryLayout();

// The rows of a view in the order they are written. Column A is the running number; value(c) gives
// the value of the layout's column c + 1 (B onwards).
class TUsageRowSource
{
public:
    virtual ~TUsageRowSource() = default;
    // Begins the walk on the first row; answers the number of rows.
    virtual int start() = 0;
    virtual bool atEnd() const = 0;
    virtual QVariant value(int column) const = 0;
    virtual void next() = 0;
};

// How a value is stored in a cell: texts that read as a number or a date are stored as such.
struct TUsageCell
{
    enum class Kind { Empty, Number, Date, DateTime, Text } kind = Kind::Empty;
    double number = 0;
    QDate date; // Date and DateTime (kept apart: a QDateTime would cost a time-zone look-up)
    QTime time; // DateTime
    QString text;
};
TUsageCell ClassifyUsageValue(const QVariant &value);

// Writes the workbook of layout with moment in A2 and the rows of source to path, replacing a file
// of that name only when the workbook is complete: it is written beside the target under a
// temporary name and moved into place at the end. On failure the target is left as it was, no
// temporary file stays behind and EAppError carries the reason. progress(written, total) is called
// once the rows are counted (written 0) and after each row.
void WriteUsageWorkbook(const QString &path, const TUsageLayout &layout, const QDateTime &moment,
                        TUsageRowSource &source, const std::function<void(int, int)> &progress = {});
