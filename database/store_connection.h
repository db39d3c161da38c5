#pragma once

#include "database/db_error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_bind;
struct TMariaDbApi;

// Where the software library lives: the store settings of settings.ini.
struct TStoreSettings
{
    QString host;
    int port = 33306;
    QString databaseName;
    QString user;
    QString password;
    QString charset;
    int connectTimeoutSeconds = 3;
    // How long one read or write of a statement may wait for the server, so a server that stops
    // answering mid-transfer ends the transfer with an error instead of holding it for ever.
    int readWriteTimeoutSeconds = 30;

    static TStoreSettings fromAppSettings();
};

// Lets another thread cut the connections that a thread of the store is waiting on: their sockets
// are shut down, so a statement waiting for its server fails at once, and no new connection is
// made afterwards. Shared by the owner and the connections; the socket is only touched while it
// is registered here, so a socket already closed (and its number reused) is never cut.
class TStoreInterrupt
{
public:
    void interrupt(); // any thread
    bool interrupted() const;

private:
    friend class TStoreConnection;
    // Registers the socket of a connection just made; answers false (nothing registered) when the
    // interrupt came first.
    bool attach(qintptr socket);
    void detach();

    mutable std::mutex m_lock;
    qintptr m_socket = -1;
    bool m_interrupted = false;
};

// A connection to the software library with its own transaction. Connects on first use; every error
// is an EDatabaseError whose text names the cause (never the password).
class TStoreConnection
{
public:
    // The largest packet the client accepts from the server: one chunk row with room to spare, so a
    // hostile row cannot make the client library buffer more.
    static constexpr unsigned long MaxPacketBytes = 1048576 + 65536;

    explicit TStoreConnection(TStoreSettings settings, std::shared_ptr<TStoreInterrupt> interrupt = {});
    ~TStoreConnection();
    TStoreConnection(const TStoreConnection &) = delete;
    TStoreConnection &operator=(const TStoreConnection &) = delete;

    bool connected() const { return m_mysql != nullptr; }
    void open();
    // Ends a pending transaction (rolls back) and disconnects; throws when the rollback fails, with
    // the connection closed all the same.
    void close();
    void closeForced() noexcept; // disconnects, disregarding the transaction

    void startTransaction(); // connects if need be
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    unsigned long serverThreadId() const; // the server's id of this session, 0 when closed
    // Counts the sessions opened; a statement prepared in an earlier one is dead.
    quint64 session() const { return m_session; }

    st_mysql *handle(); // connects if need be
    const TMariaDbApi &api() const { return *m_api; }
    [[noreturn]] void fail(const QString &context);

private:
    void runControl(const char *sql);

    TStoreSettings m_settings;
    std::shared_ptr<TStoreInterrupt> m_interrupt;
    std::unique_ptr<TMariaDbApi> m_api;
    st_mysql *m_mysql = nullptr;
    bool m_inTransaction = false;
    quint64 m_session = 0;
};

// A statement with ":name" parameters on a store connection, run as a prepared statement. Values are
// bound by name (a name used twice takes the same value); a blob refers to the caller's bytes
// without copying them. Rows are read one by one; columns are read whole or in pieces.
class TStoreQuery
{
public:
    explicit TStoreQuery(TStoreConnection &connection);
    ~TStoreQuery();
    TStoreQuery(const TStoreQuery &) = delete;
    TStoreQuery &operator=(const TStoreQuery &) = delete;

    TStoreConnection &connection() const { return m_connection; }

    // The statement, as a data set's setSQL; closes the query and drops its prepared form and the
    // values bound to it.
    void setSQL(const QString &sql);
    // Whether open() reads the whole result at once (true) or row by row from the server.
    void setBuffered(bool buffered) { m_buffered = buffered; }
    void prepare(); // connects if need be

    void bindText(const QString &name, const QString &value);
    void bindInt(const QString &name, qint64 value);
    void bindBlob(const QString &name, const char *data, qsizetype size);

    void execSQL(); // a statement without a result
    void open();    // a select; positioned before the first row
    void close() noexcept;
    bool active() const { return m_active; }

    bool next();                                // false after the last row
    int columnIndex(const QString &name) const; // -1 when there is none
    bool isNull(int column) const;
    qsizetype columnLength(int column) const;
    // Copies size bytes of the column from offset into buffer.
    void readColumn(int column, qsizetype offset, char *buffer, qsizetype size);
    QByteArray value(int column);
    qint64 intValue(int column);

private:
    struct Param;
    void execute();
    void bindParams();
    void dropStatement() noexcept;
    bool statementLive() const;
    [[noreturn]] void failStatement(const QString &context);

    TStoreConnection &m_connection;
    QString m_sql;
    QByteArray m_positionalSql;
    QStringList m_names; // in placeholder order
    QHash<QString, std::shared_ptr<Param>> m_params;
    st_mysql_stmt *m_stmt = nullptr;
    quint64 m_stmtSession = 0;
    bool m_buffered = false;
    bool m_active = false;
    std::vector<st_mysql_bind> m_paramBinds;
    std::vector<st_mysql_bind> m_resultBinds;
    std::vector<unsigned long> m_lengths;
    std::vector<char> m_nulls; // my_bool of the result binds
    QStringList m_columns;
};
