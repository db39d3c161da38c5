#include "erp/erpdb.h"

#include "erp/dm.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include "base/app_settings.h"
#include "base/config_dir.h"

TErpDB::TErpDB(QObject *owner) : TSqlConnection(owner), m_loader(std::make_unique<TMySQLLibLoader>())
{
    const TMySQLLibLoader::FileOutcome outcome = m_loader->loadFrom(ConfigDir::path());
    logLibraryFile(outcome, m_loader->libraryName());

    m_transaction = new TSqlTransaction(this, this);

    setParams(ConnectionParams(AppSettings::current().ErpDbHostForTErpDB));
}

TConnectionParams TErpDB::ConnectionParams(const QString &host)
{
    const TAppSettings &s = AppSettings::current();
    TConnectionParams p;
    p.charset = s.ErpDbCharset;
    p.host = host;
    p.port = s.ErpDbPort;
    p.databaseName = s.ErpDbName;
    p.user = s.ErpDbUser;
    p.password = s.ErpDbPassword;
    // A server that drops the packets or never greets ends the connect with an error, a server that
    // stops answering or a lock that a backup holds ends the statement with one, instead of freezing
    // the operation that waits for it.
    p.connectTimeoutSeconds = s.ErpDbConnectTimeoutSeconds;
    p.readWriteTimeoutSeconds = s.ErpDbReadWriteTimeoutSeconds;
    p.lockWaitTimeoutSeconds = s.erpDbLockWaitTimeoutSeconds();
    return p;
}

TErpDB::~TErpDB()
{
    try {
        if (m_transaction->active())
            m_transaction->endTransaction();
        if (connected())
            close();
    } catch (...) {
        // A destructor cannot report; whatever was not committed is gone with the session.
        closeForced();
    }
    m_loader->setEnabled(false);
}

TSqlQuery *TErpDB::NewQuery()
{
    auto *query = new TSqlQuery(this);
    query->setConnection(this);
    query->setTransaction(m_transaction);
    return query;
}

void TErpDB::StartTransaction() { m_transaction->startTransaction(); }

void TErpDB::Commit() { m_transaction->commit(); }

void TErpDB::Rollback() { m_transaction->rollback(); }
