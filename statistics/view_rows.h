#pragma once

#include "model/usage_workbook.h"

#include <QList>
#include <QStringList>

class TSqlQuery;

// The rows of a view for a workbook, read from the first to the last where the view buffers them,
// without moving its current row, with the view's bound controls suspended. The caller resumes them
// with finish() once the walk began (also on failure).
class TViewRows final : public TUsageRowSource
{
public:
    // fields: the view's fields for the workbook's columns B onwards.
    TViewRows(TSqlQuery *view, const QStringList &fields);

    bool started() const { return m_started; }
    // The view back on its first row with its controls resumed; nothing before the walk began.
    void finish();

    int start() override;
    bool atEnd() const override;
    QVariant value(int column) const override;
    void next() override;

private:
    TSqlQuery *m_view;
    QList<int> m_columns;
    bool m_started = false;
    int m_row = 0;
};
