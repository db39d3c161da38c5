#include "database/master_link.h"

#include "database/sql_params.h"
#include "database/sql_query.h"

#include <QSqlField>

QVariantMap TMasterLink::params(const QString &sql, const QVariantMap &own)
{
    if (!m_master || !m_master->active())
        return own;
    if (sql != m_sql || m_names.isEmpty()) {
        m_names = toPositionalSql(sql).names;
        m_sql = sql;
    }
    QVariantMap values = own;
    const bool onRow = m_master->recNo() >= 0 || m_master->state() == TSqlQuery::State::Insert;
    for (const QString &name : std::as_const(m_names)) {
        const int index = m_master->fieldIndex(name);
        if (index >= 0)
            values.insert(name,
                          onRow ? m_master->fieldValue(name) : QVariant(m_master->fields().field(index).metaType()));
    }
    return values;
}
