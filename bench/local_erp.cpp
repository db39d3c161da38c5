/*
 * Carries the local ERP's ports and password from the environment to the ways a benchmark reaches
 * it: connection parameters, installed program settings or a plain Qt connection. fromEnvironment
 * comes first, since the other methods only pass on the fields it filled. None of them checks the
 * port, so the caller does.
 */
#include "bench/local_erp.h"

#include "base/app_settings.h"

#include <QSqlDatabase>
#include <QSqlError>

LocalErp LocalErp::fromEnvironment()
{
    LocalErp erp;
    // Unset or non-numeric text gives 0, which callers read as not set.
    erp.port = qEnvironmentVariableIntValue("TK_TEST_ERP_PORT");
    erp.emulatorPort = qEnvironmentVariableIntValue("TK_TEST_EMULATOR_PORT");
    erp.password = qEnvironmentVariable("ERP_PASSWORD", QStringLiteral("58`58`5`"));
    return erp;
}

TConnectionParams LocalErp::connectionParams(const QString &databaseName) const
{
    TConnectionParams params;
    params.host = QStringLiteral("127.0.0.1");
    params.port = port;
    params.databaseName = databaseName;
    params.user = QStringLiteral("root");
    params.password = password;
    params.charset = QStringLiteral("utf8"); // as the program's connections set it
    return params;
}

void LocalErp::installSettings() const
{
    TAppSettings settings;
    settings.ErpDbHost = settings.ErpDbHostForTErpDB = QStringLiteral("127.0.0.1");
    settings.ErpDbPort = port;
    settings.ErpDbPassword = password;
    // Without an emulator port the HTTP host and port keep their TAppSettings defaults.
    if (emulatorPort > 0) {
        settings.ErpHttpHost = QStringLiteral("127.0.0.1");
        settings.ErpHttpPort = emulatorPort;
    }
    AppSettings::install(settings);
}

QString LocalErp::openDirect(const QString &connectionName) const
{
    // Qt keeps the connection registered under this name after return; reusing a name replaces the
    // earlier connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connectionName);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(port);
    db.setDatabaseName(QStringLiteral("newcrm"));
    db.setUserName(QStringLiteral("root"));
    db.setPassword(password);
    return db.open() ? QString() : db.lastError().text();
}
