#pragma once

class TSqlTransaction;

// One unit of work on a transaction: commit() ends it; leaving the scope without commit (an error
// unwinding) rolls it back. A failed rollback is dropped: the connection is gone, the server ended
// the transaction with the session, and the error that unwound is the one to report.
class TTransactionScope
{
public:
    // With start, the transaction is started here (statements would start it implicitly otherwise).
    explicit TTransactionScope(TSqlTransaction *transaction, bool start = true);
    ~TTransactionScope();
    TTransactionScope(const TTransactionScope &) = delete;
    TTransactionScope &operator=(const TTransactionScope &) = delete;

    void commit();

private:
    TSqlTransaction *m_transaction;
    bool m_done = false;
};
