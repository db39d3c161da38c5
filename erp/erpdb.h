#pragma once

#include "database/mysql_lib_loader.h"
#include "database/sql_connection.h"

#include <memory>

class TSqlQuery;
class TSqlTransaction;

// A self-configured connection to the ERP database with its own client-library loader and its own
// transaction (ending it without a commit rolls back). Made and freed by the operation that uses it;
// not logged and not kept alive.
class TErpDB : public TSqlConnection
{
    Q_OBJECT

public:
    explicit TErpDB(QObject *owner = nullptr);
    ~TErpDB() override;

    // A query bound to this connection and its transaction; owned by the connection unless the
    // caller frees it first.
    TSqlQuery *NewQuery();
    void StartTransaction();
    void Commit();
    void Rollback();

    // The ERP connection settings with the given host, its time-outs included.
    static TConnectionParams ConnectionParams(const QString &host);
    TSqlTransaction *Transaction() const { return m_transaction; }

private:
    std::unique_ptr<TMySQLLibLoader> m_loader;
    TSqlTransaction *m_transaction = nullptr;
};
