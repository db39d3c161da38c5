#pragma once

#include "database/sql_connection.h"

#include <QString>

// The local ERP that the benchmark scripts start (bench/bench-env.sh), as the environment names it:
// TK_TEST_ERP_PORT, TK_TEST_EMULATOR_PORT and ERP_PASSWORD (else the local ERP's own password).
struct LocalErp
{
    int port = 0;         // 0: not set
    int emulatorPort = 0; // 0: not set
    QString password;

    static LocalErp fromEnvironment();
    // A database on it as the program's connections reach the ERP (newcrm) or the software library.
    TConnectionParams connectionParams(const QString &databaseName = QStringLiteral("newcrm")) const;
    // The program's settings pointed at it: the ERP database and, when its port is known, the endpoint.
    void installSettings() const;
    // A plain Qt connection to newcrm under the given name, for a benchmark's own set-up and checks;
    // empty when it is open, else why not.
    QString openDirect(const QString &connectionName) const;
};
