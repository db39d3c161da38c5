/*
 * Writes parameters into the JSON text of one sheet, in one transaction per call. open() sets up a
 * named connection in Qt's registry, and the other methods fetch it from there by name, so open()
 * has to come first. apply() runs applyOnce() and, when that reports a lost connection, reconnects
 * and runs it once more. Failures in apply() come back as a Result with a text for the client,
 * while open() throws.
 */
#include "tools/emulator/tech_param_store.h"

#include "base/app_error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// MySQL client errors for a connection that went away (server restarted, idle timeout).
bool isConnectionLost(const QSqlError &error)
{
    // The driver gives the code as text, so it is compared as text; any other code means the
    // connection is not retried.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("2006") || code == QLatin1String("2013");
}

} // namespace

TechParamStore::TechParamStore(Connection connection)
    : m_connection(std::move(connection)), m_connectionName(QStringLiteral("erp_emulator"))
{
}

TechParamStore::~TechParamStore()
{
    {
        // The inner block ends the life of this handle before removeDatabase(), which must not run
        // while a handle to the connection still exists. The argument false keeps the lookup from
        // opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TechParamStore::open()
{
    // On a reconnect the registered connection is used again; adding the same name anew would
    // replace it with a warning.
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);
    if (!db.isValid())
        throw EAppError(QStringLiteral("the Qt MySQL driver (QMYSQL) is not available"));
    // Settings take effect at the next open(), so a connection left over from before is closed
    // first.
    db.close();
    // An IP address, not "localhost": that name makes the client use its default socket and
    // ignore the port.
    db.setHostName(m_connection.host);
    db.setPort(m_connection.port);
    db.setUserName(m_connection.user);
    db.setPassword(m_connection.password);
    db.setDatabaseName(m_connection.database);
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
    if (!db.open())
        throw EAppError(QStringLiteral("cannot connect to %1:%2/%3: %4")
                            .arg(m_connection.host)
                            .arg(m_connection.port)
                            .arg(m_connection.database, db.lastError().text()));
}

// Repeating is harmless even if the connection broke during the commit and the first run did reach
// the database: the keys are set to the same texts again. The second result stands, whatever it
// is.
TechParamStore::Result TechParamStore::apply(int techId, const QMap<QString, QString> &values)
{
    bool connectionLost = false;
    Result result = applyOnce(techId, values, connectionLost);
    if (connectionLost) {
        try {
            open();
        } catch (const EAppError &e) {
            return {false, QStringLiteral("数据库错误：%1").arg(e.message())};
        }
        result = applyOnce(techId, values, connectionLost);
    }
    return result;
}

TechParamStore::Result TechParamStore::applyOnce(int techId, const QMap<QString, QString> &values, bool &connectionLost)
{
    connectionLost = false;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // Callers pass the error before the rollback runs, since the rollback may change the
    // connection's own last error.
    auto failed = [&](const QSqlError &error) -> Result {
        db.rollback();
        connectionLost = isConnectionLost(error);
        return {false, QStringLiteral("数据库错误：%1").arg(error.text())};
    };

    if (!db.transaction())
        return failed(db.lastError());

    // A sheet without parameters starts from an empty object; one whose text is not a JSON
    // object is refused, since JSON_SET on it would answer NULL and wipe the parameters.
    QSqlQuery check(db);
    // Answers 1 for NULL, empty text or an object and 0 for the rest, e.g. '[1]', whose type is
    // ARRAY. FOR UPDATE locks the row until commit or rollback, so the text checked here is the
    // text updated below.
    check.prepare(QStringLiteral("SELECT IF(parameters_json IS NULL OR parameters_json = '', 1,"
                                 " IFNULL(JSON_VALID(parameters_json) AND JSON_TYPE(parameters_json) = 'OBJECT', 0))"
                                 " AS usable FROM ct_technology WHERE id = :id FOR UPDATE"));
    check.bindValue(QStringLiteral(":id"), techId);
    if (!check.exec())
        return failed(check.lastError());
    if (!check.next()) {
        db.rollback();
        return {false, QStringLiteral("工艺单不存在 %1").arg(techId)};
    }
    if (check.value(0).toInt() != 1) {
        db.rollback();
        return {false, QStringLiteral("工艺单 %1 的参数不是有效的JSON对象").arg(techId)};
    }
    // Frees the result set before the next statement uses the same connection.
    check.finish();

    // Keys come from the emulator's own fixed list; only the values are outside input.
    QStringList paths;
    // Key "p29" gives "'$.p29', :v_p29". The key becomes part of the SQL text, so it must be valid
    // both as a JSON path member and as a placeholder name; the v_ prefix keeps it apart from :id.
    // An empty map leaves JSON_SET without a path, which the database refuses as a syntax error.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        paths << QStringLiteral("'$.%1', :v_%1").arg(it.key());
    QSqlQuery update(db);
    update.prepare(
        QStringLiteral(
            "UPDATE ct_technology"
            " SET parameters_json = JSON_COMPACT(JSON_SET(IF(parameters_json IS NULL OR parameters_json = '',"
            " '{}', parameters_json), %1)), update_time = NOW()"
            " WHERE id = :id")
            .arg(paths.join(QStringLiteral(", "))));
    // A null QString would be bound as SQL NULL and stored as JSON null; the empty literal keeps
    // the value a string.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        update.bindValue(QStringLiteral(":v_%1").arg(it.key()), it.value().isNull() ? QStringLiteral("") : it.value());
    update.bindValue(QStringLiteral(":id"), techId);
    if (!update.exec())
        return failed(update.lastError());
    // Success is reported after the commit has gone through; until then no other connection sees
    // the new text as committed.
    if (!db.commit())
        return failed(db.lastError());
    return {true, {}};
}
