#pragma once

#include "database/mysql_lib_loader.h"
#include "database/sql_connection.h"

#include <QObject>

#include <functional>
#include <memory>

class QTimer;
class TSqlTransaction;
class TTransactionQuery;

// The data module: the long-lived ERP connection ErpDB with its transaction, the client-library
// loader and the keep-alive timer. Its statements are written to the application log.
class TfmDM : public QObject
{
    Q_OBJECT

public:
    // Runs DataModuleCreate: makes the client library available and loads it (throws EAppError).
    explicit TfmDM(QObject *parent = nullptr);
    ~TfmDM() override; // runs DataModuleDestroy

    TSqlConnection *ErpDB = nullptr;
    TSqlTransaction *ErpDBTran = nullptr;
    TMySQLLibLoader MySQLLibLoader;
    QTimer *tmKeepConnection = nullptr;

    void DataModuleCreate();
    void DataModuleDestroy();
    void ErpDBAfterConnect();
    void tmKeepConnectionTimer();
    void DBLog(TSqlConnection *sender, TDBEventType eventType, const QString &msg);

    // A query on ErpDB (or on connection) in a named transaction of its own, or in the given shared
    // one. The caller owns it.
    std::unique_ptr<TTransactionQuery> NewTransactionQuery(TSqlTransaction *transaction = nullptr);
    std::unique_ptr<TTransactionQuery> NewTransactionQuery(TSqlConnection *connection, TSqlTransaction *transaction);

    // True when the ERP server sees this program's connection coming from an address that begins
    // with the GateAddress setting.
    bool CheckNetworkLocation();

    // Seconds since system start; replaceable so that tests can drive the keep-alive rule.
    std::function<qint64()> upTimeSeconds;

private:
    bool m_destroyed = false;
};

// The one data module of the program (created at start, freed at the end).
extern TfmDM *fmDM;

// The gate's comparison: host begins with gateAddress, case-sensitively; an empty address passes all.
bool GateAccepts(const QString &host, const QString &gateAddress);

// Writes to the application log what making the client library available did at path: the library
// written out, or a different file found there and replaced (with its size and hash).
void logLibraryFile(const TMySQLLibLoader::FileOutcome &outcome, const QString &path);
