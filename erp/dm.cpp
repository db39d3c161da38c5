/*
 * Holds the long-lived ERP connection, its transaction and the timer that keeps an idle session
 * alive. Construction wires these together and then loads the client library; destruction closes
 * the connection before that library is switched off. Statements, commits and rollbacks reach
 * DBLog, which writes them to the log, stamps the connection's tag with the time and restarts the
 * timer. The timer's handler reads that same tag to decide whether the connection has been quiet
 * long enough to need a probe.
 */
#include "erp/dm.h"

#include "erp/erpdb.h"
#include "erp/error_sentences.h"

#include "database/sql_transaction.h"
#include "database/transaction_query.h"

#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/app_settings.h"
#include "base/config_dir.h"
#include "base/log_text.h"

#include "platform/platform.h"

#include <QDir>
#include <QTimer>

TfmDM *fmDM = nullptr;

namespace {

// The keep-alive's box appears between the user's own actions: it says first what broke (call from
// a catch block).
QString keepAliveFailureText()
{
    // Rethrowing the exception being handled lets its type pick the wording; with none in flight,
    // this throw would end the program.
    try {
        throw;
    } catch (const EDatabaseError &e) {
        const int code = e.errorCode();
        const bool lost = isConnectionLostError(code) || code == 2002 || code == 2003;
        return (lost ? QStringLiteral("与 ERP 数据库的连接已断开。\n")
                     : QStringLiteral("检查与 ERP 数据库的连接时出错。\n")) +
               plainErrorText(e);
    } catch (...) {
        return QStringLiteral("检查与 ERP 数据库的连接时出错。\n") + currentErrorText();
    }
}

} // namespace

// Outcomes other than Written and Replaced log nothing. An empty replacedHash means the old file
// could not be read, so its size is shown as "?" too.
void logLibraryFile(const TMySQLLibLoader::FileOutcome &outcome, const QString &path)
{
    using Action = TMySQLLibLoader::FileOutcome::Action;
    const QString file = QDir::toNativeSeparators(path);
    if (outcome.action == Action::Written)
        AppLogger().Info(QStringLiteral("数据库客户端库 %1 已写出（SHA-256 %2）")
                             .arg(file, QString::fromLatin1(TMySQLLibLoader::resourceHash())));
    else if (outcome.action == Action::Replaced)
        AppLogger().Info(
            QStringLiteral("数据库客户端库 %1 与本程序自带的不同（%2 字节，SHA-256 %3），已替换为自带的（SHA-256 %4）")
                .arg(file, outcome.replacedHash.isEmpty() ? QStringLiteral("?") : QString::number(outcome.replacedSize),
                     outcome.replacedHash.isEmpty() ? QStringLiteral("无法读取")
                                                    : QString::fromLatin1(outcome.replacedHash),
                     QString::fromLatin1(TMySQLLibLoader::resourceHash())));
}

TfmDM::TfmDM(QObject *parent) : QObject(parent)
{
    upTimeSeconds = [] { return Platform::tickCountMs() / 1000; };

    ErpDB = new TSqlConnection(this);
    ErpDB->setObjectName(QStringLiteral("ErpDB"));
    // Shares every setting with TErpDB except the host, which has a setting of its own here.
    TConnectionParams p = TErpDB::ConnectionParams(AppSettings::current().ErpDbHost);
    // The connect time-out is the setting's (ConnectionParams), not minutes of a frozen window.
    p.connectOptions = QStringLiteral("MYSQL_OPT_RECONNECT=1");
    ErpDB->setParams(p);
    // Execute, Commit and RollBack must stay in this set, because DBLog restarts the keep-alive on
    // them; the other two are only logged.
    ErpDB->setLogHandler([this](TSqlConnection *c, TDBEventType t, const QString &m) { DBLog(c, t, m); },
                         {TDBEventType::Execute, TDBEventType::Commit, TDBEventType::RollBack, TDBEventType::ParamValue,
                          TDBEventType::ActualSQL});
    connect(ErpDB, &TSqlConnection::afterConnect, this, &TfmDM::ErpDBAfterConnect);

    // The transaction's end action is commit.
    ErpDBTran = new TSqlTransaction(ErpDB, this);
    ErpDBTran->setObjectName(QStringLiteral("ErpDBTran"));
    ErpDBTran->setEndAction(TSqlTransaction::EndAction::Commit);

    tmKeepConnection = new QTimer(this);
    tmKeepConnection->setInterval(30000);
    connect(tmKeepConnection, &QTimer::timeout, this, &TfmDM::tmKeepConnectionTimer);

    // This can throw, so fmDM is set only afterwards and never points to a half-built module.
    DataModuleCreate();
    fmDM = this;
}

TfmDM::~TfmDM()
{
    DataModuleDestroy();
    if (fmDM == this)
        fmDM = nullptr;
}

void TfmDM::DataModuleCreate()
{
    // A repeated call while the library is enabled does nothing.
    if (MySQLLibLoader.enabled())
        return;
    const TMySQLLibLoader::FileOutcome outcome = MySQLLibLoader.loadFrom(ConfigDir::path());
    logLibraryFile(outcome, MySQLLibLoader.libraryName());
}

void TfmDM::DataModuleDestroy()
{
    // The destructor calls this as well, so an earlier explicit call must not close everything
    // twice.
    if (m_destroyed)
        return;
    m_destroyed = true;
    tmKeepConnection->stop();
    try {
        ErpDB->close();
    } catch (...) {
        // At the end of the run a failed close is followed by a forced one.
        ErpDB->closeForced();
    }
    MySQLLibLoader.setEnabled(false);
}

void TfmDM::ErpDBAfterConnect() { tmKeepConnection->start(); }

void TfmDM::DBLog(TSqlConnection *sender, TDBEventType eventType, const QString &msg)
{
    // A statement's own line breaks become escapes: one event, one line.
    AppLogger().Debug(QStringLiteral("DATABASE > %1: [%2] %3")
                          .arg(escapedForLog(sender->databaseName()), QLatin1String(DBEventTypeNames[int(eventType)]),
                               escapedForLog(msg)));
    if (eventType == TDBEventType::Execute || eventType == TDBEventType::Commit ||
        eventType == TDBEventType::RollBack) {
        // Activity restarts the keep-alive period.
        tmKeepConnection->stop();
        // Kept in whole seconds, the unit tmKeepConnectionTimer compares in.
        sender->tag = upTimeSeconds();
        tmKeepConnection->start();
    }
}

void TfmDM::tmKeepConnectionTimer()
{
    // Stopped for the length of the check, so no further tick can arrive while a probe or its
    // error report is still running.
    tmKeepConnection->stop();
    const qint64 now = upTimeSeconds();
    // An active transaction is left alone, since the probe's commit would end it. The gap must
    // exceed 60 seconds: with tag 100, the ticks at 130 and 160 pass without a probe and the one
    // at 190 sends it.
    if (ErpDB->connected() && !ErpDBTran->active() && now - ErpDB->tag > 60) {
        ErpDB->tag = now;
        try {
            ErpDBTran->startTransaction();
            ErpDB->run(QStringLiteral("SELECT 1"));
            ErpDBTran->commit();
        } catch (...) {
            // Taken before the rollback, whose own failure must not hide the original cause.
            const QString text = keepAliveFailureText();
            try {
                ErpDBTran->rollback();
            } catch (...) {
                // The connection is gone; the report below says why.
            }
            // The failed statement's own log event switched the timer on again. After a failure it
            // stays off until the next statement, commit or rollback, or the next connect.
            tmKeepConnection->stop();
            reportErrorText(text);
            return;
        }
    }
    tmKeepConnection->start();
}

std::unique_ptr<TTransactionQuery> TfmDM::NewTransactionQuery(TSqlTransaction *transaction)
{
    return NewTransactionQuery(ErpDB, transaction);
}

std::unique_ptr<TTransactionQuery> TfmDM::NewTransactionQuery(TSqlConnection *connection, TSqlTransaction *transaction)
{
    auto query = std::make_unique<TTransactionQuery>(connection, transaction);
    query->setApplyUpdatesOnPost(true);
    return query;
}

bool GateAccepts(const QString &host, const QString &gateAddress)
{
    // Only the beginning is compared, so the client port that the server appends to HOST does not
    // matter.
    return host.startsWith(gateAddress, Qt::CaseSensitive);
}

bool TfmDM::CheckNetworkLocation()
{
    auto query = NewTransactionQuery();
    query->setSQL(QStringLiteral("SELECT `HOST` FROM information_schema.processlist WHERE `ID`=CONNECTION_ID()"));
    query->open();
    // Without a row the host is empty, which passes only when GateAddress is empty too. A failing
    // query throws to the caller instead of answering false.
    const QString host = query->isEmpty() ? QString() : query->value(0, 0).toString();
    return GateAccepts(host, AppSettings::current().GateAddress);
}
