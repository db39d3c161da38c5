#include "database/sql_connection.h"

#include "database/mysql_lib_loader.h"
#include "database/sql_params.h"
#include "database/sql_transaction.h"

#include "base/app_settings.h"
#include "base/background_work.h"
#include "base/log_text.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

const char *const DBEventTypeNames[8] = {"Custom", "Prepare",  "Execute",    "Fetch",
                                         "Commit", "RollBack", "ParamValue", "ActualSQL"};

namespace {

// How long a connect on the main thread blocks before its caller waits through the installed waiter.
// A connect that answers at once never runs an event loop, whose posted events (a page's deferred
// reload) a caller in the middle of a handler does not expect; a server that does not answer no
// longer freezes the windows for the whole time-out.
constexpr std::chrono::milliseconds QuietConnectWait{500};

// Runs connect on a thread of its own and returns when it has ended: it blocks for QuietConnectWait,
// then waits through the installed waiter (runInBackground), which keeps the windows painting.
void connectBeside(const std::function<void()> &connect)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread connecting([&] {
        connect();
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    const auto join = qScopeGuard([&connecting] { connecting.join(); });
    std::unique_lock lock(mutex);
    if (ended.wait_for(lock, QuietConnectWait, [&done] { return done; }))
        return;
    lock.unlock();
    runInBackground([&] {
        std::unique_lock waiting(mutex);
        ended.wait(waiting, [&done] { return done; });
    });
}

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tk_connection_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

// A parameter's value for the statement log: a text in single quotes with its quote, backslash, line
// breaks and control characters escaped, so that a value cannot end its line or fake another.
QString describe(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.metaType().id() == QMetaType::QString)
        return quotedForLog(value.toString(), u'\'');
    return escapedForLog(value.toString());
}

// The client library's handle of an open connection, or nullptr; the driver names its type after
// the library's struct (st_mysql*) or its typedef (MYSQL*).
void *clientHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.isValid() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "MYSQL*") != 0 && qstrcmp(handle.typeName(), "st_mysql*") != 0))
        return nullptr;
    return *static_cast<void *const *>(handle.data());
}

int errorNumber(const QSqlError &error)
{
    bool ok = false;
    const int n = error.nativeErrorCode().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

bool isConnectionLostError(int errorCode)
{
    // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, ER_NET_PACKET_TOO_LARGE, ER_CONNECTION_KILLED.
    return errorCode == 2006 || errorCode == 2013 || errorCode == 1153 || errorCode == 1927;
}

TSqlConnection::TSqlConnection(QObject *parent) : QObject(parent), m_connectionName(nextConnectionName()) {}

TSqlConnection::~TSqlConnection()
{
    for (TSqlTransaction *t : std::as_const(m_transactions))
        t->detachConnection();
    closeForced();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

void TSqlConnection::setParams(const TConnectionParams &params) { m_params = params; }

TDbServer TSqlConnection::server() const { return {m_params.host, m_params.port, m_params.user}; }

bool TSqlConnection::connected() const { return !m_connecting && m_db.isValid() && m_db.isOpen() && !m_lost; }

void TSqlConnection::open()
{
    // A click or a timer served while this connection connects must not touch it from this thread.
    if (m_connecting)
        throw EDatabaseError(QCoreApplication::translate("TSqlConnection", "正在连接数据库服务器，请稍候再试"), 0,
                             server());
    if (connected())
        return;
    if (m_lost)
        closeForced();
    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);
    if (!m_db.isValid())
        throw EDatabaseError(QCoreApplication::translate("TSqlConnection", "无法加载 MySQL 数据库驱动"));
    m_db.setHostName(m_params.host);
    m_db.setPort(m_params.port);
    m_db.setDatabaseName(m_params.databaseName);
    m_db.setUserName(m_params.user);
    m_db.setPassword(m_params.password);
    QStringList options;
    if (!m_params.connectOptions.isEmpty())
        options << m_params.connectOptions;
    if (m_params.connectTimeoutSeconds > 0) {
        // Also bounds the wait for the server's greeting, and is kept for automatic reconnects.
        options << QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(m_params.connectTimeoutSeconds);
    }
    if (m_params.readWriteTimeoutSeconds > 0) {
        // Kept by the client library for its automatic reconnects.
        options << QStringLiteral("MYSQL_OPT_READ_TIMEOUT=%1").arg(m_params.readWriteTimeoutSeconds)
                << QStringLiteral("MYSQL_OPT_WRITE_TIMEOUT=%1").arg(m_params.readWriteTimeoutSeconds);
    }
    m_db.setConnectOptions(options.join(u';'));
    bool opened = false;
    qint64 tookMs = 0;
    const auto connectNow = [this, &opened, &tookMs] {
        QElapsedTimer took;
        took.start();
        opened = m_db.open();
        tookMs = took.elapsed();
    };
    {
        m_connecting = true;
        const auto done = qScopeGuard([this] { m_connecting = false; });
        // A server that never answers would freeze the windows for the whole time-out otherwise. The
        // client library ties a connection to no thread: it is used here afterwards.
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            connectBeside(connectNow);
        else
            connectNow();
    }
    if (!opened) {
        const QSqlError error = m_db.lastError();
        m_db.close();
        const int code = errorNumber(error);
        // Cannot connect, or lost while waiting for the greeting, after the whole time-out: the
        // server does not answer (switched off, packets dropped), which the user is told plainly.
        const bool timedOut = (code == 2002 || code == 2003 || code == 2013) && m_params.connectTimeoutSeconds > 0 &&
                              tookMs >= m_params.connectTimeoutSeconds * 900;
        // The driver's text names the host; it never contains the password.
        throw EDatabaseError(error.text(), code, server(), timedOut ? m_params.connectTimeoutSeconds : 0);
    }
    m_lost = false;
    try {
        applyCharset();
        applySessionSettings();
    } catch (...) {
        // Never left open half-configured: the next use connects afresh.
        m_db.close();
        throw;
    }
    emit afterConnect();
}

QString TSqlConnection::clientCharset(const QString &setting)
{
    // Qt's driver sends and reads UTF-8: any other set (gbk, latin1) would garble every Chinese text.
    // MariaDB's "utf8" is the 3-byte utf8mb3, so every 4-byte character (emoji, CJK Extension B)
    // would reach us as "?": the plant's "utf8" means all of Unicode.
    if (!AppSettings::isUtf8Charset(setting))
        throw EDatabaseError(
            QCoreApplication::translate("TSqlConnection", "不支持的连接字符集“%1”：只能是 utf8、utf8mb3 或 utf8mb4")
                .arg(setting));
    return QStringLiteral("utf8mb4");
}

void TSqlConnection::applyCharset()
{
    const QString charset = clientCharset(m_params.charset);
    // Set through the client library so that the choice survives its automatic reconnects.
    using SetCharset = int (*)(void *, const char *);
    auto setCharset = reinterpret_cast<SetCharset>(TMySQLLibLoader::resolve("mysql_set_character_set"));
    if (void *mysql = clientHandle(m_db); setCharset && mysql) {
        if (setCharset(mysql, charset.toLatin1().constData()) == 0)
            return;
        throw EDatabaseError(QCoreApplication::translate("TSqlConnection", "无法设置连接字符集：%1").arg(charset));
    }
    runControl(QStringLiteral("SET NAMES ") + charset);
}

void TSqlConnection::applySessionSettings()
{
    QList<QByteArray> statements{QByteArray(StrictSessionSql)};
    if (m_params.lockWaitTimeoutSeconds > 0) {
        const QByteArray seconds = QByteArray::number(m_params.lockWaitTimeoutSeconds);
        statements << "SET SESSION lock_wait_timeout = " + seconds + ", SESSION innodb_lock_wait_timeout = " + seconds;
    }
    // The library repeats its init commands when it reconnects by itself (MYSQL_OPT_RECONNECT), which
    // would otherwise bring back the server's own mode and lock waits unnoticed.
    constexpr int mysqlInitCommand = 3; // enum mysql_option MYSQL_INIT_COMMAND, alike in every client library
    using SetOption = int (*)(void *, int, const void *);
    auto setOption = reinterpret_cast<SetOption>(TMySQLLibLoader::resolve("mysql_options"));
    for (const QByteArray &statement : std::as_const(statements)) {
        if (void *mysql = clientHandle(m_db); setOption && mysql) {
            if (setOption(mysql, mysqlInitCommand, statement.constData()) != 0)
                throw EDatabaseError(QCoreApplication::translate("TSqlConnection", "无法设置数据库会话：%1")
                                         .arg(QLatin1String(statement)));
        }
        runControl(QString::fromLatin1(statement));
    }
}

void TSqlConnection::close()
{
    if (m_connecting)
        throw EDatabaseError(QCoreApplication::translate("TSqlConnection", "正在连接数据库服务器，请稍候再试"), 0,
                             server());
    QString firstError;
    for (TSqlTransaction *t : std::as_const(m_transactions)) {
        if (!t->active())
            continue;
        try {
            t->endTransaction();
        } catch (const EAppError &e) {
            if (firstError.isEmpty())
                firstError = e.message();
        }
    }
    dropTransactions();
    if (m_db.isValid())
        m_db.close();
    m_lost = false;
    if (!firstError.isEmpty())
        throw EDatabaseError(firstError);
}

void TSqlConnection::closeForced()
{
    dropTransactions();
    if (m_connecting)
        return; // the connecting thread owns m_db; open() closes it if it fails
    if (m_db.isValid())
        m_db.close();
    m_lost = false;
}

void TSqlConnection::dropTransactions()
{
    for (TSqlTransaction *t : std::as_const(m_transactions))
        t->markInactive();
}

void TSqlConnection::setLogHandler(LogHandler handler, QList<TDBEventType> events)
{
    m_logHandler = std::move(handler);
    m_logEvents = std::move(events);
}

void TSqlConnection::log(TDBEventType type, const QString &message)
{
    if (m_logHandler && m_logEvents.contains(type))
        m_logHandler(this, type, message);
}

void TSqlConnection::ensureOpen()
{
    if (!connected())
        open();
}

void TSqlConnection::fail(const QSqlError &error, const QString &context)
{
    const int code = errorNumber(error);
    if (isConnectionLostError(code)) {
        // The driver keeps reporting the connection open while every statement fails; reopen it at
        // the next use instead. Whatever transaction was pending is gone with the session.
        m_lost = true;
        dropTransactions();
    }
    QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    throw EDatabaseError(text, code, server());
}

QSqlQuery TSqlConnection::run(const QString &sql, const QVariantMap &values)
{
    ensureOpen();
    const TPositionalSql positional = toPositionalSql(sql);
    log(TDBEventType::Execute, sql);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool ok;
    if (positional.names.isEmpty()) {
        ok = query.exec(sql);
    } else {
        if (!query.prepare(positional.text))
            fail(query.lastError(), {});
        QStringList described;
        for (const QString &name : positional.names) {
            const QVariant value = values.value(name);
            query.addBindValue(value);
            described << name + QStringLiteral(" = ") + describe(value);
        }
        log(TDBEventType::ParamValue, described.join(QStringLiteral(", ")));
        ok = query.exec();
    }
    if (!ok)
        fail(query.lastError(), {});
    return query;
}

void TSqlConnection::runControl(const QString &sql)
{
    ensureOpen();
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        fail(query.lastError(), {});
}

void TSqlConnection::registerTransaction(TSqlTransaction *transaction)
{
    if (!m_transactions.contains(transaction))
        m_transactions.append(transaction);
}

void TSqlConnection::unregisterTransaction(TSqlTransaction *transaction) { m_transactions.removeAll(transaction); }
