#pragma once

#include "model/tube_replacement.h"
#include "model/usage_workbook.h"

#include <QStringList>

// The result list of a tube replacement as the user takes it away: the rows of a workbook and the
// text for the clipboard. The columns after the row number: 批号, 单/双包, 捻向, 结果, 原因, then
// the sheet's S and Z tubes (colour, weight) as last read or as sent, or as the view listed them
// for a sheet not reached.
class TReplacementRows final : public TUsageRowSource
{
public:
    explicit TReplacementRows(const TTubeReplacement &replacement);

    // Workbook layout of the result list; its title names both tubes.
    TUsageLayout layout() const;
    // The header and every row, tab-separated, one line each (tabs and line breaks inside a value
    // become blanks, a value that a spreadsheet would take for a formula gets a leading "'"), for
    // pasting into a spreadsheet.
    QString text() const;

    static QStringList headers();
    QVariantList rowValues(int row) const;

    int start() override;
    bool atEnd() const override;
    QVariant value(int column) const override;
    void next() override;

private:
    const TTubeReplacement &m_replacement;
    int m_row = 0;
};
