#include "database/transaction_scope.h"

#include "database/sql_transaction.h"

TTransactionScope::TTransactionScope(TSqlTransaction *transaction, bool start) : m_transaction(transaction)
{
    if (start)
        m_transaction->startTransaction();
}

TTransactionScope::~TTransactionScope()
{
    if (m_done)
        return;
    try {
        m_transaction->rollback();
    } catch (...) {
        // See the class comment.
    }
}

void TTransactionScope::commit()
{
    m_done = true; // a failed commit leaves nothing to roll back either
    m_transaction->commit();
}
