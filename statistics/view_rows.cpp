#include "statistics/view_rows.h"

#include "database/sql_query.h"

#include <QScopeGuard>

TViewRows::TViewRows(TSqlQuery *view, const QStringList &fields) : m_view(view)
{
    for (const QString &f : fields)
        m_columns.append(view->fieldIndex(f));
}

void TViewRows::finish()
{
    if (!m_started)
        return;
    m_started = false;
    // The controls come back also when the view cannot move (it may have failed to open).
    const auto resume = qScopeGuard([this] { m_view->enableControls(); });
    if (m_view->active())
        m_view->first();
}

int TViewRows::start()
{
    m_view->disableControls();
    m_started = true;
    // On the first row (a view that is not open says so here); every row is already buffered, so
    // the walk reads them by number and the count is known.
    m_view->first();
    m_row = 0;
    return m_view->recordCount();
}

bool TViewRows::atEnd() const { return m_row >= m_view->recordCount(); }

QVariant TViewRows::value(int column) const { return m_view->value(m_row, m_columns.value(column, -1)); }

void TViewRows::next() { ++m_row; }
