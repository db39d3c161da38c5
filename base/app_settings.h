#pragma once

#include <QString>

// Every server address, port, database, user and password the program uses. Read once at start
// from "settings.ini" in the configuration directory; an absent key takes its default.
struct TAppSettings
{
    // ERP database: the long-lived connection of the data module and the per-operation TErpDB.
    QString ErpDbHost = QStringLiteral("127.0.0.1");
    QString ErpDbHostForTErpDB = QStringLiteral("127.0.0.1");
    int ErpDbPort = 33066;
    QString ErpDbName = QStringLiteral("newcrm");
    QString ErpDbUser = QStringLiteral("root");
    QString ErpDbPassword = QStringLiteral("58`58`5`");
    QString ErpDbCharset = QStringLiteral("utf8");
    // How long connecting to the ERP server may take (every ERP connection): a server that drops the
    // packets or never greets ends the attempt with an error instead of a wait of minutes.
    int ErpDbConnectTimeoutSeconds = 15;
    // How long one read or write of an ERP statement may wait for the server (both connections).
    int ErpDbReadWriteTimeoutSeconds = 30;
    // How long an ERP statement waits for a lock another session holds (a backup's LOCK TABLES, a
    // row being written): a third of the above, so that the server's own refusal comes first and
    // the connection stays usable.
    int erpDbLockWaitTimeoutSeconds() const { return ErpDbReadWriteTimeoutSeconds / 3; }

    // Network-location gate: the start of the client host the ERP server must see; empty passes all.
    QString GateAddress = QStringLiteral("127.0.0.1");

    // ERP HTTP endpoint; an absent ErpHttpHost follows ErpDbHostForTErpDB.
    QString ErpHttpHost = QStringLiteral("127.0.0.1");
    int ErpHttpPort = 8082;
    int ErpHttpTimeoutSeconds = 30;

    // Software library database.
    QString SoftwareLibHost = QStringLiteral("127.0.0.1");
    int SoftwareLibPort = 33306;
    QString SoftwareLibName = QStringLiteral("software_lib");
    QString SoftwareLibUser = QStringLiteral("root");
    QString SoftwareLibPassword = QStringLiteral("vodvodvod");
    QString SoftwareLibCharset = QStringLiteral("utf8");
    // Short, so that ending the program never waits long for a store server that does not answer.
    int SoftwareLibConnectTimeoutSeconds = 3;
    // How long one read or write of a software-library statement may wait for the server.
    int SoftwareLibReadWriteTimeoutSeconds = 30;

    static QString fileName(); // settings.ini in the configuration directory
    // Reads the file (a missing file gives the defaults). A value that cannot be read throws
    // EAppError naming the setting and the file.
    static TAppSettings load(const QString &filePath);
};

namespace AppSettings {
const TAppSettings &current();
void install(const TAppSettings &settings);

// Qt's MySQL driver sends and reads every text as UTF-8, so a connection can only use the utf8
// family: utf8, utf8mb3 and utf8mb4 (any case, blanks around ignored).
bool isUtf8Charset(const QString &name);
} // namespace AppSettings
