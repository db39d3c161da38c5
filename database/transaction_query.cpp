/*
 * Ties a query to a transaction that is either created and started with it or passed in by the
 * caller. Whether a transaction was passed decides everything afterwards: an owned one is started
 * again when open() or execSQL() finds it inactive, committed after the work and deleted with the
 * query, while a shared one must already be active when an implicit start is asked for.
 */
#include "database/transaction_query.h"

#include "database/sql_connection.h"
#include "database/sql_transaction.h"

#include "log/app_logger.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <memory>

TTransactionQuery::TTransactionQuery(TSqlConnection *connection, TSqlTransaction *transaction)
    : TSqlQuery(nullptr), m_ownsTransaction(transaction == nullptr),
      m_ownTransaction(transaction ? transaction : CreateTransaction(connection))
{
    setConnection(connection);
    setApplyUpdatesOnPost(true);
    setTransaction(m_ownTransaction);
}

// A query with its own transaction may be destroyed without having been opened, so the transaction
// begun at construction is ended here as well. The delete stands outside the try, so it also
// happens when closing or ending throws.
TTransactionQuery::~TTransactionQuery()
{
    try {
        if (active())
            close();
        if (m_ownsTransaction && m_ownTransaction->active())
            m_ownTransaction->endTransaction();
    } catch (...) {
        // A destructor cannot report; the statements themselves were already run and reported.
    }
    if (m_ownsTransaction)
        delete m_ownTransaction;
}

// Database lib at tick 51234 with random number 7 gives lib_trans51234_007; a database name with a
// hyphen fails the check and throws. The caller owns the result, and the unique_ptr frees it if
// the start throws.
TSqlTransaction *TTransactionQuery::CreateTransaction(TSqlConnection *connection)
{
    const QString name = QStringLiteral("%1_trans%2_%3")
                             .arg(connection->databaseName())
                             .arg(Platform::tickCountMs())
                             .arg(QRandomGenerator::global()->bounded(1000), 3, 10, QLatin1Char('0'));
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(name).hasMatch())
        throw EDatabaseError(QCoreApplication::translate("TTransactionQuery", "“%1”不是有效的事务名称").arg(name));
    auto transaction = std::make_unique<TSqlTransaction>(connection);
    transaction->setExplicitStartOnly(true);
    transaction->setEndAction(TSqlTransaction::EndAction::Commit);
    transaction->setName(name);
    AppLogger().Debug(QStringLiteral("%1 START TRANSACTION").arg(name));
    transaction->startTransaction();
    return transaction.release();
}

void TTransactionQuery::startImplicitTransaction()
{
    if (!m_ownsTransaction && !m_ownTransaction->active())
        throw EDatabaseError(
            QCoreApplication::translate("TTransactionQuery", "事务 %1 尚未开始").arg(m_ownTransaction->name()));
    TSqlQuery::startImplicitTransaction();
}

void TTransactionQuery::open()
{
    if (m_ownsTransaction && !m_ownTransaction->active())
        m_ownTransaction->startTransaction();
    TSqlQuery::open();
}

// The query is closed first and the commit follows, so a close that throws leaves the transaction
// uncommitted.
void TTransactionQuery::close()
{
    TSqlQuery::close();
    if (m_ownsTransaction && m_ownTransaction->active())
        m_ownTransaction->commit();
}

void TTransactionQuery::execSQL()
{
    if (m_ownsTransaction && !m_ownTransaction->active())
        m_ownTransaction->startTransaction();
    // If the statement throws, the commit below is not reached.
    TSqlQuery::execSQL();
    if (m_ownsTransaction && m_ownTransaction->active())
        m_ownTransaction->commit();
}
