/*
 * Tracks one transaction's state and sends its control statements through the connection, with
 * which it registers for its lifetime. Starting sets the active flag; commit, rollback and the end
 * action all pass through finish, which clears it.
 */
#include "database/sql_transaction.h"

#include "database/sql_connection.h"

#include <QCoreApplication>

TSqlTransaction::TSqlTransaction(TSqlConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    if (m_connection)
        m_connection->registerTransaction(this);
}

TSqlTransaction::~TSqlTransaction()
{
    if (m_connection)
        m_connection->unregisterTransaction(this);
}

void TSqlTransaction::startTransaction()
{
    if (!m_connection)
        throw EDatabaseError(QCoreApplication::translate("TSqlTransaction", "事务 %1 没有数据库连接").arg(name()));
    // A second START TRANSACTION would make the server commit the open one implicitly, so a
    // repeated start does nothing.
    if (m_active)
        return;
    m_connection->runControl(QStringLiteral("START TRANSACTION"));
    // Set only after the statement succeeded, so a failed start leaves the object inactive.
    m_active = true;
}

void TSqlTransaction::finish(bool commit)
{
    if (!m_active || !m_connection)
        return;
    // The transaction is over whatever the server answers; a failed COMMIT leaves nothing to retry.
    m_active = false;
    m_connection->runControl(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    const QString what = commit ? QStringLiteral("Commit") : QStringLiteral("Rollback");
    m_connection->log(commit ? TDBEventType::Commit : TDBEventType::RollBack,
                      name().isEmpty() ? what : what + QLatin1Char(' ') + name());
}

void TSqlTransaction::commit() { finish(true); }

void TSqlTransaction::rollback() { finish(false); }

void TSqlTransaction::endTransaction() { finish(m_endAction == EndAction::Commit); }
