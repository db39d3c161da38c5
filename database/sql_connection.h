#pragma once

#include "database/db_error.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantMap>

#include <functional>

class TSqlTransaction;

// The kinds of database events a connection reports to its log handler.
enum class TDBEventType { Custom, Prepare, Execute, Fetch, Commit, RollBack, ParamValue, ActualSQL };
extern const char *const DBEventTypeNames[8];

struct TConnectionParams
{
    QString host;
    int port = 3306;
    QString databaseName;
    QString user;
    QString password;
    QString charset;
    QString connectOptions; // driver options, "NAME=value;NAME=value"
    // How long connecting may take (the server's greeting included); 0: the client library's own.
    int connectTimeoutSeconds = 0;
    // How long one read or write may wait for the server before the statement fails and the
    // connection counts as lost; 0: no limit.
    int readWriteTimeoutSeconds = 0;
    // The session's lock_wait_timeout and innodb_lock_wait_timeout: a statement that waits longer
    // for a table or row lock of another session fails with the server's lock wait error; 0: the
    // server's own (a table lock: a year).
    int lockWaitTimeoutSeconds = 0;
};

// Added to the session's sql_mode of every connection the program opens: a value too long for its
// column, a NULL for a column that cannot hold one or a missing value is then refused instead of
// being cut or replaced by a default, whatever the server's own mode (MySQL 5.6 has no strict mode
// by default). Also handed to the client library as its init command, which it repeats after an
// automatic reconnect.
inline constexpr char StrictSessionSql[] = "SET SESSION sql_mode = IF(@@SESSION.sql_mode = '', 'STRICT_TRANS_TABLES', "
                                           "CONCAT(@@SESSION.sql_mode, ',STRICT_TRANS_TABLES'))";

// A connection to a MySQL-protocol server: opened on first use, reporting its statements to an
// optional log handler. After the server connection was lost it is reopened at the next use.
class TSqlConnection : public QObject
{
    Q_OBJECT

public:
    // The character set a connection asks for, given the setting: the utf8 family means utf8mb4;
    // any other setting throws EDatabaseError naming it.
    static QString clientCharset(const QString &setting);

    using LogHandler = std::function<void(TSqlConnection *, TDBEventType, const QString &)>;

    explicit TSqlConnection(QObject *parent = nullptr);
    ~TSqlConnection() override;

    void setParams(const TConnectionParams &params);
    const TConnectionParams &params() const { return m_params; }
    QString databaseName() const { return m_params.databaseName; }
    // Where the connection goes, for the messages of its errors (never the password).
    TDbServer server() const;

    bool connected() const;
    // Connects unless connected (throws EDatabaseError). On the application's main thread the connect
    // itself runs on a thread of its own; after half a second without an answer the caller waits
    // through the installed waiter, so the windows keep painting. A use of this connection meanwhile
    // (from an event served by the waiter) throws instead of touching it.
    void open();
    void close();       // throws EDatabaseError when ending a transaction fails
    void closeForced(); // never throws

    // Events of these kinds go to the handler.
    void setLogHandler(LogHandler handler, QList<TDBEventType> events);
    void log(TDBEventType type, const QString &message);

    // General-purpose mark of the owner (the data module keeps the last-activity second here).
    qint64 tag = 0;

    // Runs a statement with ":name" parameters bound from values; opens the connection if needed.
    // The returned query is positioned before the first row.
    QSqlQuery run(const QString &sql, const QVariantMap &values = {});
    // Runs a statement without parameters and without statement logging (transaction control).
    void runControl(const QString &sql);

    void registerTransaction(TSqlTransaction *transaction);
    void unregisterTransaction(TSqlTransaction *transaction);

    QSqlDatabase database() const { return m_db; }

signals:
    void afterConnect();

private:
    [[noreturn]] void fail(const QSqlError &error, const QString &context);
    void ensureOpen();
    void applyCharset();
    void applySessionSettings();
    void dropTransactions();

    TConnectionParams m_params;
    QString m_connectionName;
    QSqlDatabase m_db;
    bool m_lost = false;
    bool m_connecting = false; // m_db belongs to the connecting thread until it is done
    LogHandler m_logHandler;
    QList<TDBEventType> m_logEvents;
    QList<TSqlTransaction *> m_transactions;
};

// Server error numbers after which the connection is gone (server gone away, lost during a
// statement, packet too large: the server closes the connection after it).
bool isConnectionLostError(int errorCode);
