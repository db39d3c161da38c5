/*
 * Turns the results of a tube replacement into table rows, for a workbook and for the clipboard.
 * Both paths build their cells in rowValues(), so they show the same data in the same order. The
 * workbook path is a cursor: start() rewinds m_row, then value() reads the current row until
 * next() brings atEnd() to true. text() loops over the results by itself and leaves the cursor
 * alone.
 */
#include "model/replacement_results.h"

namespace {

using Col = TUsageLayout::Column;
using H = Col::HAlign;

// A value as a spreadsheet takes it from pasted text: on one line, and never as a formula (a
// batch number or an ERP text beginning with "=" would otherwise run when pasted).
QString pastable(QString text)
{
    for (QChar &c : text)
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    // Negative numbers are caught too: "-5" becomes "'-5".
    if (!text.isEmpty() && (text[0] == u'=' || text[0] == u'+' || text[0] == u'-' || text[0] == u'@'))
        text.prepend(u'\'');
    return text;
}

} // namespace

// Only a reference is kept, so the replacement must outlive this object.
TReplacementRows::TReplacementRows(const TTubeReplacement &replacement) : m_replacement(replacement) {}

TUsageLayout TReplacementRows::layout() const
{
    return TUsageLayout{
        QStringLiteral("工作表1"),
        QStringLiteral("纸管 %1 替换为 %2 的结果").arg(m_replacement.oldCode(), m_replacement.newCode()),
        {QStringLiteral("行号"), QStringLiteral("批号"), QStringLiteral("单/双包"), QStringLiteral("捻向"),
         QStringLiteral("结果"), QStringLiteral("原因")},
        {
            {8.02, H::Right, false, false, 10, {}},
            {15.14, H::General, true, false, 12, {}},
            {9.01, H::Center, false, false, 12, {}},
            {7.5, H::Center, false, false, 12, {}},
            {7.5, H::Center, false, false, 12, {}},
            {48, H::Left, true, false, 12, {}},
            {24.75, H::General, true, true, 12, {}},
            {6.58, H::Center, false, false, 12, {}},
            {24.75, H::Left, false, true, 12, {}},
            {6.58, H::Center, false, false, 12, {}},
        },
    };
}

// The order must match rowValues(), since text() pairs headings and cells by position alone.
QStringList TReplacementRows::headers()
{
    return {QStringLiteral("批号"),        QStringLiteral("单/双包"),     QStringLiteral("捻向"),
            QStringLiteral("结果"),        QStringLiteral("原因"),        QStringLiteral("S捻纸管颜色"),
            QStringLiteral("S捻纸管克重"), QStringLiteral("Z捻纸管颜色"), QStringLiteral("Z捻纸管克重")};
}

QVariantList TReplacementRows::rowValues(int row) const
{
    // at() does no range recovery: row must lie between 0 and the result count less one.
    const TReplacementResult &r = m_replacement.results().at(row);
    QVariantList values;
    values << r.sheet.batchNum << (r.sheet.doubleCovered ? QStringLiteral("双包") : QStringLiteral("单包"))
           << r.sheet.twists.text() << r.statusText() << r.reason;
    if (r.read) {
        // The tubes as the sheet's usage row records them.
        const QVariantMap usage = r.record.tubeUsageParams();
        // Colour before weight, S before Z, as in headers(). A key missing from the map still adds
        // a null value, so later cells don't shift.
        for (const char *key : {":pt_code_s", ":pt_weight_s", ":pt_code_z", ":pt_weight_z"})
            values << usage.value(QLatin1String(key));
    } else {
        // The same four columns as above, so a row has nine values either way.
        values << r.sheet.sColor << r.sheet.sWeight << r.sheet.zColor << r.sheet.zWeight;
    }
    return values;
}

QString TReplacementRows::text() const
{
    QStringList lines{headers().join(u'\t')};
    for (int row = 0; row < m_replacement.results().size(); ++row) {
        QStringList cells;
        // A null of a number type would read as "0".
        for (const QVariant &value : rowValues(row))
            cells << (value.isNull() ? QString() : pastable(value.toString()));
        lines << cells.join(u'\t');
    }
    // The last line is ended too; without results the text is just the header line.
    return lines.join(u'\n') + u'\n';
}

// Rewinds the cursor, so the rows can be walked again, and returns their count.
int TReplacementRows::start()
{
    m_row = 0;
    return int(m_replacement.results().size());
}

bool TReplacementRows::atEnd() const { return m_row >= m_replacement.results().size(); }

// Column 0 is the batch number, and a column out of range gives an invalid value. Valid only while
// atEnd() is false.
QVariant TReplacementRows::value(int column) const { return rowValues(m_row).value(column); }

void TReplacementRows::next() { ++m_row; }
