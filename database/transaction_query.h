#pragma once

#include "database/sql_query.h"

// A query that brackets its work in a named transaction of its own and commits it itself: Close and
// ExecSQL commit, Open and ExecSQL start it again. With a shared transaction it never starts,
// commits or frees that transaction.
class TTransactionQuery : public TSqlQuery
{
    Q_OBJECT

public:
    TTransactionQuery(TSqlConnection *connection, TSqlTransaction *transaction);
    ~TTransactionQuery() override;

    void open() override;
    void close() override;
    void execSQL() override;

    bool OwnsTransaction() const { return m_ownsTransaction; }
    TSqlTransaction *OwnTransaction() const { return m_ownTransaction; }

    // A started transaction named "<database>_trans<ms since system start>_<000-999>"; throws
    // EDatabaseError when the name is not a valid identifier.
    static TSqlTransaction *CreateTransaction(TSqlConnection *connection);

protected:
    // A shared transaction belongs to whoever shared it: the query refuses to start it.
    void startImplicitTransaction() override;

private:
    bool m_ownsTransaction;
    TSqlTransaction *m_ownTransaction;
};
