#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class TSqlQuery;

// A detail data set's link to its master: the parameters of the detail's statement that are named
// like a field of the master take that field's value in the master's current row (NULL of the
// field's type when the master has no current row). The statement's names are read once per text.
class TMasterLink
{
public:
    TSqlQuery *master() const { return m_master; }
    void setMaster(TSqlQuery *master) { m_master = master; }

    // The detail's own parameters with the master's values for the linked names; own alone
    // without an open master.
    QVariantMap params(const QString &sql, const QVariantMap &own);

private:
    QPointer<TSqlQuery> m_master;
    QString m_sql;
    QStringList m_names;
};
