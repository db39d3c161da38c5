/*
 * Runs prepared statements on a MariaDB server through the client library's C functions, over a
 * connection that another thread can cut off. The connection opens itself when a handle is first
 * needed and numbers its sessions, so that a query can tell when its statement belongs to an
 * earlier one. A query takes its SQL first, then its parameter values, and is then executed or
 * opened; after opening, each fetched row is read column by column. The interrupt object holds the
 * socket under a lock shared by the stopping thread and the connection.
 */
#include "database/store_connection.h"

#include "database/mariadb_api.h"
#include "database/sql_connection.h"
#include "database/sql_params.h"

#include "base/app_settings.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstring>

namespace {

// The context string is the key under which translations are looked up. Changing its spelling here
// alone would make the messages fall back to their source text.
QString tr(const char *text) { return QCoreApplication::translate("TFileSerevrManager", text); }

} // namespace

TStoreSettings TStoreSettings::fromAppSettings()
{
    const TAppSettings &s = AppSettings::current();
    TStoreSettings t;
    t.host = s.SoftwareLibHost;
    t.port = s.SoftwareLibPort;
    t.databaseName = s.SoftwareLibName;
    t.user = s.SoftwareLibUser;
    t.password = s.SoftwareLibPassword;
    t.charset = s.SoftwareLibCharset;
    t.connectTimeoutSeconds = s.SoftwareLibConnectTimeoutSeconds;
    t.readWriteTimeoutSeconds = s.SoftwareLibReadWriteTimeoutSeconds;
    return t;
}

// ---- TStoreInterrupt

void TStoreInterrupt::interrupt()
{
    std::lock_guard lock(m_lock);
    // The flag is not reset by attach or detach, so a connection using this object cannot be
    // opened again after a stop.
    m_interrupted = true;
    // Done while the lock is held, so detach has to wait and the socket number cannot be closed
    // and reused in between. A negative number means that no socket is registered.
    if (m_socket >= 0)
        Platform::shutdownSocket(m_socket);
}

bool TStoreInterrupt::interrupted() const
{
    std::lock_guard lock(m_lock);
    return m_interrupted;
}

bool TStoreInterrupt::attach(qintptr socket)
{
    std::lock_guard lock(m_lock);
    // Flag and socket are handled under one lock: either the stop came first and is seen here, or
    // it comes later and finds the socket. On false the caller must drop the connection itself.
    if (m_interrupted)
        return false;
    m_socket = socket;
    return true;
}

void TStoreInterrupt::detach()
{
    std::lock_guard lock(m_lock);
    m_socket = -1;
}

// ---- TStoreConnection

TStoreConnection::TStoreConnection(TStoreSettings settings, std::shared_ptr<TStoreInterrupt> interrupt)
    : m_settings(std::move(settings)), m_interrupt(std::move(interrupt)),
      m_api(std::make_unique<TMariaDbApi>(TMariaDbApi::resolve()))
{
}

TStoreConnection::~TStoreConnection() { closeForced(); }

void TStoreConnection::open()
{
    // Makes repeated calls harmless, which handle relies on as it calls open every time.
    if (m_mysql)
        return;
    const QString charset = TSqlConnection::clientCharset(m_settings.charset);
    // The pattern also accepts an empty name, in which case the character set option is left unset
    // further down.
    static const QRegularExpression validCharset(QStringLiteral("^[A-Za-z0-9_]*$"));
    if (!validCharset.match(charset).hasMatch())
        throw EDatabaseError(tr("无效的字符集名称：%1").arg(charset));
    // Saves a connection attempt that could last the whole time-out. A stop that arrives during
    // the attempt is noticed by attach afterwards.
    if (m_interrupt && m_interrupt->interrupted())
        throw EDatabaseError(tr("软件库连接已中止"));
    MYSQL *mysql = m_api->init(nullptr);
    if (!mysql)
        throw EDatabaseError(tr("无法连接软件库：内存不足"));
    // At least one second: a setting of -5 would otherwise turn into 4294967291 when made
    // unsigned.
    const unsigned int timeout = static_cast<unsigned int>(qMax(1, m_settings.connectTimeoutSeconds));
    m_api->options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const unsigned int readWriteTimeout = static_cast<unsigned int>(qMax(1, m_settings.readWriteTimeoutSeconds));
    m_api->options(mysql, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeout);
    m_api->options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeout);
    const unsigned long maxPacket = MaxPacketBytes;
    m_api->options(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    const QByteArray charsetName = charset.toLatin1();
    if (!charsetName.isEmpty())
        m_api->options(mysql, MYSQL_SET_CHARSET_NAME, charsetName.constData());
    const QByteArray host = m_settings.host.toUtf8();
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray database = m_settings.databaseName.toUtf8();
    if (!m_api->realConnect(mysql, host.constData(), user.constData(), password.constData(), database.constData(),
                            unsigned(m_settings.port), nullptr, 0)) {
        // The library's text names the host and the user, never the password.
        const QString text = QString::fromUtf8(m_api->error(mysql));
        const int code = int(m_api->errNo(mysql));
        // Closing frees the handle, so the error text and code are copied first. It is needed even
        // though the connect failed, because init allocated the handle.
        m_api->close(mysql);
        throw EDatabaseError(tr("无法连接软件库服务器 %1:%2：%3").arg(m_settings.host).arg(m_settings.port).arg(text),
                             code);
    }
    // Without the library's socket (an older client library) a stop waits for the time-outs.
    if (m_interrupt && m_api->getSocket && !m_interrupt->attach(static_cast<qintptr>(m_api->getSocket(mysql)))) {
        // The handle is not yet in m_mysql, so the destructor would not release it.
        m_api->close(mysql);
        throw EDatabaseError(tr("软件库连接已中止"));
    }
    m_mysql = mysql;
    m_inTransaction = false;
    // Strict like the program's other sessions. Run once the socket is registered, so that a stop
    // also cuts a server that stalls on this first statement; the store never reconnects on its own.
    if (m_api->realQuery(mysql, StrictSessionSql, static_cast<unsigned long>(std::strlen(StrictSessionSql))) != 0) {
        const QString text = QString::fromUtf8(m_api->error(mysql));
        const int code = int(m_api->errNo(mysql));
        closeForced();
        throw EDatabaseError(tr("软件库语句失败：%1：%2").arg(QLatin1String(StrictSessionSql), text), code);
    }
    // Counted only after the session is fully set up. The new number makes statements prepared in
    // an earlier session stale.
    ++m_session;
}

// The orderly close: it rolls back an open transaction and reports a failure, but the connection
// is closed in either case.
void TStoreConnection::close()
{
    if (!m_mysql)
        return;
    if (m_inTransaction) {
        m_inTransaction = false;
        if (m_api->rollback(m_mysql) != 0) {
            const QString text = QString::fromUtf8(m_api->error(m_mysql));
            const int code = int(m_api->errNo(m_mysql));
            closeForced();
            throw EDatabaseError(tr("软件库事务回滚失败：%1").arg(text), code);
        }
    }
    closeForced();
}

// Closes without a rollback call and without throwing, which lets the destructor and error paths
// use it. The server rolls back an unfinished transaction when its session ends. Repeated calls do
// nothing more.
void TStoreConnection::closeForced() noexcept
{
    m_inTransaction = false;
    if (m_mysql) {
        // Unregistered before the library closes the socket, whose number may then be reused.
        if (m_interrupt)
            m_interrupt->detach();
        m_api->close(m_mysql);
        m_mysql = nullptr;
    }
}

// Opens the connection on demand, so anything that asks for the handle may connect first and may
// throw for that reason.
MYSQL *TStoreConnection::handle()
{
    open();
    return m_mysql;
}

// Always throws. Call it before another library call on the handle replaces the error; with no
// handle the code is 0 and only the context remains.
void TStoreConnection::fail(const QString &context)
{
    const QString text = m_mysql ? QString::fromUtf8(m_api->error(m_mysql)) : QString();
    const int code = m_mysql ? int(m_api->errNo(m_mysql)) : 0;
    throw EDatabaseError(context + text, code);
}

void TStoreConnection::runControl(const char *sql)
{
    MYSQL *mysql = handle();
    if (m_api->realQuery(mysql, sql, static_cast<unsigned long>(std::strlen(sql))) != 0)
        fail(tr("软件库语句失败：%1：").arg(QLatin1String(sql)));
}

void TStoreConnection::startTransaction()
{
    runControl("START TRANSACTION");
    // Set after the statement succeeded, so close does not try to roll back a transaction that
    // never began.
    m_inTransaction = true;
}

void TStoreConnection::commit()
{
    // Does not go through handle: a freshly opened session would have nothing to commit, and the
    // lost work would look saved.
    if (!m_mysql)
        throw EDatabaseError(tr("软件库连接已关闭，无法提交"));
    if (m_api->commit(m_mysql) != 0) {
        // Cleared on failure too, so a later rollback or close sends no ROLLBACK for this
        // transaction.
        m_inTransaction = false;
        fail(tr("软件库事务提交失败："));
    }
    m_inTransaction = false;
}

void TStoreConnection::rollback()
{
    // Unlike commit, this is silent without a connection or transaction, since nothing is left to
    // undo.
    if (!m_mysql || !m_inTransaction)
        return;
    m_inTransaction = false;
    if (m_api->rollback(m_mysql) != 0)
        fail(tr("软件库事务回滚失败："));
}

unsigned long TStoreConnection::serverThreadId() const { return m_mysql ? m_api->threadId(m_mysql) : 0; }

// ---- TStoreQuery

struct TStoreQuery::Param
{
    // The kind decides which members count: number for Int, text for Text, data and size for Blob.
    // A parameter that was never bound stays Null and is sent as NULL.
    enum Kind { Null, Int, Text, Blob } kind = Null;
    long long number = 0;
    QByteArray text;
    const char *data = nullptr;
    unsigned long size = 0;
};

TStoreQuery::TStoreQuery(TStoreConnection &connection) : m_connection(connection) {}

// Dropping the statement uses the connection's function table, so the connection must outlive its
// queries.
TStoreQuery::~TStoreQuery() { dropStatement(); }

bool TStoreQuery::statementLive() const
{
    // The session number matters because after a reconnect the connection is open again while the
    // old statement is unknown to the new session.
    return m_stmt && m_connection.connected() && m_stmtSession == m_connection.session();
}

void TStoreQuery::dropStatement() noexcept
{
    close();
    // A statement of a closed session was cut loose by the library and only needs freeing, which
    // mysql_stmt_close does without touching the network.
    if (m_stmt)
        m_connection.api().stmtClose(m_stmt);
    m_stmt = nullptr;
}

void TStoreQuery::setSQL(const QString &sql)
{
    // The old statement has to go first, or prepare would find it live and run the previous SQL.
    dropStatement();
    m_sql = sql;
    const TPositionalSql positional = toPositionalSql(sql);
    m_positionalSql = positional.text.toUtf8();
    m_names = positional.names;
    m_params.clear();
    // A name that occurs twice in m_names gets a single Param, so binding it once fills both
    // positions. Values bound for the previous SQL are discarded.
    for (const QString &name : std::as_const(m_names))
        if (!m_params.contains(name))
            m_params.insert(name, std::make_shared<Param>());
}

// Reads the statement's own error, not the connection's, and always throws. It must run before the
// statement is closed.
void TStoreQuery::failStatement(const QString &context)
{
    const TMariaDbApi &api = m_connection.api();
    const QString text = m_stmt ? QString::fromUtf8(api.stmtError(m_stmt)) : QString();
    const int code = m_stmt ? int(api.stmtErrNo(m_stmt)) : 0;
    throw EDatabaseError(context + text, code);
}

void TStoreQuery::prepare()
{
    // A live statement is reused, so repeated executions skip the prepare. After a reconnect it is
    // prepared again, and the bound values are still in m_params.
    if (statementLive())
        return;
    dropStatement();
    MYSQL *mysql = m_connection.handle();
    const TMariaDbApi &api = m_connection.api();
    m_stmt = api.stmtInit(mysql);
    // Read after handle, which may have opened a new session and raised the number.
    m_stmtSession = m_connection.session();
    if (!m_stmt)
        m_connection.fail(tr("软件库语句失败："));
    if (api.stmtPrepare(m_stmt, m_positionalSql.constData(), static_cast<unsigned long>(m_positionalSql.size())) != 0) {
        // The exception takes its text from the statement, so that is closed only afterwards.
        // Leaving m_stmt set would make the next prepare take the failed statement for a ready
        // one.
        try {
            failStatement(tr("软件库语句失败：%1：").arg(m_sql));
        } catch (...) {
            api.stmtClose(m_stmt);
            m_stmt = nullptr;
            throw;
        }
    }
}

// Keeps its own UTF-8 copy of the value, which stays bound for later executions until it is
// replaced or the SQL changes.
void TStoreQuery::bindText(const QString &name, const QString &value)
{
    auto it = m_params.find(name);
    if (it == m_params.end())
        throw EDatabaseError(tr("语句中没有参数 %1").arg(name));
    (*it)->kind = Param::Text;
    (*it)->text = value.toUtf8();
}

void TStoreQuery::bindInt(const QString &name, qint64 value)
{
    auto it = m_params.find(name);
    if (it == m_params.end())
        throw EDatabaseError(tr("语句中没有参数 %1").arg(name));
    (*it)->kind = Param::Int;
    (*it)->number = value;
}

// Stores only the pointer, not the bytes. The caller must keep the data valid and unchanged
// through every execution that uses it.
void TStoreQuery::bindBlob(const QString &name, const char *data, qsizetype size)
{
    auto it = m_params.find(name);
    if (it == m_params.end())
        throw EDatabaseError(tr("语句中没有参数 %1").arg(name));
    (*it)->kind = Param::Blob;
    (*it)->data = data;
    (*it)->size = static_cast<unsigned long>(size);
}

void TStoreQuery::bindParams()
{
    // Sized once before the loop: the length pointers below refer to fields inside these elements,
    // so growing the vector later would leave them dangling. The buffers likewise point into the
    // Param objects.
    m_paramBinds.assign(size_t(m_names.size()), MYSQL_BIND{});
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        Param &p = *m_params.value(m_names.at(i));
        MYSQL_BIND &b = m_paramBinds[size_t(i)];
        switch (p.kind) {
        case Param::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
        case Param::Int:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &p.number;
            break;
        case Param::Text:
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = p.text.data();
            b.buffer_length = static_cast<unsigned long>(p.text.size());
            b.length = &b.buffer_length;
            break;
        case Param::Blob:
            b.buffer_type = MYSQL_TYPE_LONG_BLOB;
            b.buffer = const_cast<char *>(p.data);
            b.buffer_length = p.size;
            b.length = &b.buffer_length;
            break;
        }
    }
    if (!m_paramBinds.empty() && m_connection.api().stmtBindParam(m_stmt, m_paramBinds.data()))
        failStatement(tr("软件库语句失败：%1：").arg(m_sql));
}

void TStoreQuery::execute()
{
    // Frees an earlier result before the statement runs again. Binding follows preparing because
    // it needs the prepared statement.
    close();
    prepare();
    bindParams();
    if (m_connection.api().stmtExecute(m_stmt) != 0)
        failStatement(tr("软件库语句失败：%1：").arg(m_sql));
}

void TStoreQuery::execSQL() { execute(); }

void TStoreQuery::open()
{
    execute();
    const TMariaDbApi &api = m_connection.api();
    const unsigned int count = api.stmtFieldCount(m_stmt);
    MYSQL_RES *meta = api.stmtResultMetadata(m_stmt);
    m_columns.clear();
    // There is no metadata when the statement returns no result set; m_columns then stays empty.
    if (meta) {
        const MYSQL_FIELD *fields = api.fetchFields(meta);
        for (unsigned int i = 0; i < count; ++i)
            m_columns << QString::fromUtf8(fields[i].name);
        api.freeResult(meta);
    }
    // Zero-length buffers: fetching only learns each value's length; the values are then read with
    // readColumn, whole or in pieces, straight from the row the library holds.
    m_resultBinds.assign(count, MYSQL_BIND{});
    m_lengths.assign(count, 0);
    m_nulls.assign(count, 0);
    for (unsigned int i = 0; i < count; ++i) {
        m_resultBinds[i].buffer_type = MYSQL_TYPE_BLOB;
        m_resultBinds[i].length = &m_lengths[i];
        m_resultBinds[i].is_null = reinterpret_cast<my_bool *>(&m_nulls[i]);
    }
    if (count > 0 && api.stmtBindResult(m_stmt, m_resultBinds.data()))
        failStatement(tr("软件库语句失败：%1：").arg(m_sql));
    // Buffered, the whole result is copied to the client. Otherwise rows come from the server as
    // they are fetched, and the connection cannot run other statements until the result is read to
    // its end or freed.
    if (m_buffered && api.stmtStoreResult(m_stmt) != 0)
        failStatement(tr("软件库语句失败：%1：").arg(m_sql));
    m_active = true;
}

// Ends the result but keeps the statement prepared for the next execution. A statement of an
// earlier session is left for dropStatement to free.
void TStoreQuery::close() noexcept
{
    if (m_active && statementLive())
        m_connection.api().stmtFreeResult(m_stmt);
    m_active = false;
}

bool TStoreQuery::next()
{
    if (!m_active)
        return false;
    const int rc = m_connection.api().stmtFetch(m_stmt);
    // Truncation is the usual outcome here: a 5-byte value does not fit a zero-length buffer, but
    // its length is still recorded.
    if (rc == 0 || rc == MYSQL_DATA_TRUNCATED)
        return true;
    if (rc == MYSQL_NO_DATA)
        return false;
    failStatement(tr("读取软件库数据失败："));
}

// Matches the exact spelling, including letter case, and gives -1 for an unknown name; value
// returns empty bytes for that index.
int TStoreQuery::columnIndex(const QString &name) const { return int(m_columns.indexOf(name)); }

bool TStoreQuery::isNull(int column) const { return m_nulls.at(size_t(column)) != 0; }

qsizetype TStoreQuery::columnLength(int column) const { return qsizetype(m_lengths.at(size_t(column))); }

// Copies up to size bytes from offset. A 10-byte value read in blocks of 4 takes offsets 0, 4 and
// 8, the last giving 2 bytes. The count is not reported, so callers work it out from columnLength.
void TStoreQuery::readColumn(int column, qsizetype offset, char *buffer, qsizetype size)
{
    if (size <= 0)
        return;
    MYSQL_BIND b{};
    unsigned long length = 0;
    b.buffer_type = MYSQL_TYPE_BLOB;
    b.buffer = buffer;
    b.buffer_length = static_cast<unsigned long>(size);
    b.length = &length;
    if (m_connection.api().stmtFetchColumn(m_stmt, &b, unsigned(column), static_cast<unsigned long>(offset)) != 0)
        failStatement(tr("读取软件库数据失败："));
}

QByteArray TStoreQuery::value(int column)
{
    // NULL, an empty value and an invalid column all come back as empty bytes; use isNull to tell
    // NULL from empty.
    if (column < 0 || size_t(column) >= m_lengths.size() || isNull(column))
        return {};
    QByteArray bytes(columnLength(column), Qt::Uninitialized);
    readColumn(column, 0, bytes.data(), bytes.size());
    return bytes;
}

qint64 TStoreQuery::intValue(int column)
{
    bool ok = false;
    // Columns are fetched as bytes, so a number arrives as its digits and is parsed here. NULL
    // gives empty bytes, which fail to parse and raise the error instead of passing as 0.
    const qint64 n = value(column).trimmed().toLongLong(&ok);
    if (!ok)
        throw EDatabaseError(tr("软件库返回的值不是整数：%1").arg(m_columns.value(column)));
    return n;
}
