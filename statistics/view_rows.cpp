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
    // From the last row back to the first, so that every row is counted.
    m_view->last();
    m_view->first();
    return m_view->recordCount();
}

bool TViewRows::atEnd() const { return m_view->eof(); }

QVariant TViewRows::value(int column) const { return m_view->value(m_view->recNo(), m_columns.value(column, -1)); }

void TViewRows::next() { m_view->next(); }
