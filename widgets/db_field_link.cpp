/*
 * Relays a data set's signals to one bound control and carries the field's value both ways.
 * Whatever changed, the control gets the same dataChanged and asks for value() again.
 */
#include "widgets/db_field_link.h"

#include "database/sql_query.h"

TFieldDataLink::TFieldDataLink(QObject *parent) : QObject(parent) {}

void TFieldDataLink::setDataField(TSqlQuery *dataSet, const QString &field)
{
    // Rebinding drops the old connections first, so the former data set no longer triggers the
    // control.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_dataSet = dataSet;
    m_field = field;
    if (dataSet) {
        const auto changed = [this] { emit dataChanged(); };
        m_connections << connect(dataSet, &TSqlQuery::layoutReset, this, changed)
                      << connect(dataSet, &TSqlQuery::rowChanged, this, changed)
                      << connect(dataSet, &TSqlQuery::currentChanged, this, changed)
                      << connect(dataSet, &TSqlQuery::stateChanged, this, changed);
    }
    emit dataChanged();
}

bool TFieldDataLink::active() const { return m_dataSet && m_dataSet->active() && m_dataSet->fieldIndex(m_field) >= 0; }

QVariant TFieldDataLink::value() const
{
    if (!active())
        return {};
    const bool editing = m_dataSet->state() == TSqlQuery::State::Edit || m_dataSet->state() == TSqlQuery::State::Insert;
    // A row being inserted is readable from the edit state alone; otherwise a recNo() below 0
    // means there is no row to read.
    if (!editing && m_dataSet->recNo() < 0)
        return {};
    return m_dataSet->fieldValue(m_field);
}

int TFieldDataLink::maxChars() const { return m_dataSet ? m_dataSet->fieldMaxChars(m_field) : 0; }

void TFieldDataLink::write(const QVariant &value)
{
    if (!active())
        return;
    m_dataSet->edit();
    m_dataSet->setFieldValue(m_field, value);
}
