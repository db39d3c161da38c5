/*
 * Links a detail data set to its master and runs it again when the master moves or is refreshed.
 * Each data set has its own link: setMaster enters the detail in the list of the master's link,
 * and the tellDetails calls walk that list. To run again, an open detail is closed and opened.
 */
#include "database/master_link.h"

#include "database/sql_params.h"
#include "database/sql_query.h"

#include <QSqlField>

TMasterLink::~TMasterLink()
{
    if (m_master)
        m_master->m_masterLink.m_details.removeAll(m_dataSet);
}

void TMasterLink::setMaster(TSqlQuery *master)
{
    if (m_master)
        m_master->m_masterLink.m_details.removeAll(m_dataSet);
    m_master = master;
    if (master)
        master->m_masterLink.m_details.append(m_dataSet);
}

QVariantMap TMasterLink::params(const QString &sql, const QVariantMap &own)
{
    if (!m_master || !m_master->active())
        return own;
    if (sql != m_sql || m_names.isEmpty()) {
        m_names = toPositionalSql(sql).names;
        m_sql = sql;
    }
    QVariantMap values = own;
    // A master in the Insert state counts as being on a row, whatever its record number.
    const bool onRow = m_master->recNo() >= 0 || m_master->state() == TSqlQuery::State::Insert;
    for (const QString &name : std::as_const(m_names)) {
        const int index = m_master->fieldIndex(name);
        if (index >= 0)
            values.insert(name,
                          onRow ? m_master->fieldValue(name) : QVariant(m_master->fields().field(index).metaType()));
    }
    return values;
}

void TMasterLink::opened(const QVariantMap &params)
{
    if (m_master)
        m_dataSet->m_params = params;
}

void TMasterLink::rerun()
{
    if (!m_dataSet->active() || !m_master)
        return;
    m_dataSet->close();
    m_dataSet->open();
}

void TMasterLink::followMaster()
{
    if (!m_dataSet->active() || !m_master)
        return;
    // The kept parameters serve as the detail's own, so only linked names can differ. With {id: 5,
    // kind: 2} kept and id linked, a master row with id 7 gives {id: 7, kind: 2} and a new run.
    if (params(m_dataSet->m_sql, m_dataSet->m_params) == m_dataSet->m_params)
        return; // the master moved to a row with the same key values: nothing to run again
    m_dataSet->close();
    m_dataSet->open();
}

void TMasterLink::tellDetailsMoved()
{
    // A copy: a detail that runs again may change who listens.
    const QList<QPointer<TSqlQuery>> details = m_details;
    for (const QPointer<TSqlQuery> &d : details)
        if (d)
            d->m_masterLink.followMaster();
}

void TMasterLink::tellDetailsRefreshed()
{
    const QList<QPointer<TSqlQuery>> details = m_details;
    for (const QPointer<TSqlQuery> &d : details)
        if (d)
            d->m_masterLink.rerun();
}
