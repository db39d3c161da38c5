#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class TSqlQuery;

// A data set's place in master/detail pairs, both ways. As a detail: the parameters of its statement
// that are named like a field of the master take that field's value in the master's current row
// (NULL of the field's type when the master has no current row), and it runs again when they
// change. As a master: the details it tells when its current row moves or it was read again. The
// statement's names are read once per text.
class TMasterLink
{
public:
    explicit TMasterLink(TSqlQuery *dataSet) : m_dataSet(dataSet) {}
    ~TMasterLink();
    TMasterLink(const TMasterLink &) = delete;
    TMasterLink &operator=(const TMasterLink &) = delete;

    TSqlQuery *master() const { return m_master; }
    void setMaster(TSqlQuery *master);

    // The detail's own parameters with the master's values for the linked names; own alone
    // without an open master.
    QVariantMap params(const QString &sql, const QVariantMap &own);

    // --- the detail's side
    // The detail opened with params: it keeps them as its own, so that a move of the master to a
    // row with the same linked values does not run it again.
    void opened(const QVariantMap &params);
    // Runs the open detail again for the master's current row (the table may have changed).
    void rerun();

    // --- the master's side, by direct calls, so that an error of a detail reaches the caller
    // The current row moved: each detail runs again unless its linked values stayed the same.
    void tellDetailsMoved();
    // The master read its rows again: each detail runs again, even on the same row.
    void tellDetailsRefreshed();

private:
    void followMaster();

    TSqlQuery *m_dataSet;
    QPointer<TSqlQuery> m_master;
    QList<QPointer<TSqlQuery>> m_details;
    QString m_sql;
    QStringList m_names;
};
