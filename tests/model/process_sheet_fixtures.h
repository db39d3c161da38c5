#pragma once

#include "tests/support/host_process.h"
#include "tests/support/test_erp.h"

#include "database/mysql_lib_loader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Fixtures of the process-sheet tests on the test ERP: scratch sheets and plans that the tests
// make and remove themselves, and ERP endpoint emulators started as child processes.
namespace ProcessSheetFixtures {

// Every scratch batch number begins with this, so leftovers of a crashed run can be found.
inline const QString ScratchPrefix = QStringLiteral("TKPG");

class ScratchErp
{
public:
    ScratchErp();  // removes leftovers of an earlier run
    ~ScratchErp(); // removes what it made
    ScratchErp(const ScratchErp &) = delete;
    ScratchErp &operator=(const ScratchErp &) = delete;

    TestErp::Direct &db() { return m_db; }

    // A process sheet with that parameters_json text (a null text stores NULL); answers its id.
    int addSheet(const QString &batchNum, const QString &parametersJson);
    void setParameters(int sheetId, const QString &parametersJson);
    // A start plan dated dayOffset days from the server's today, with one line per sheet id.
    int addPlan(int dayOffset, const QList<int> &sheetIds);
    // Removes every scratch sheet, plan and usage row.
    void removeAll();
    void removePlans();
    void removeUsage();

    // Today's usage row of the batch: cy_no, double_covered, pt_code_s, pt_weight_s, pt_code_z,
    // pt_weight_z, rec_time IS NOT NULL; empty when there is none.
    QVariantList todaysUsage(const QString &cyNo);
    int usageRowCount(const QString &cyNo);
    // A parameter of a sheet as the ERP stores it now (NULL when absent).
    QVariant parameter(int sheetId, const QString &key);
    int tubeWeight(const QString &ptCode);

private:
    // The client library, loaded before the first connection as the program's data module does
    // (on Windows the driver finds it in no other way).
    struct ClientLibrary
    {
        ClientLibrary();
        TMySQLLibLoader loader;
    } m_clientLibrary;
    TestErp::Direct m_db;
};

// An ERP endpoint emulator on a free port against the test ERP, with an optional fault mode.
class Emulator
{
public:
    explicit Emulator(const QString &fault = {});
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    int port() const { return m_port; }

private:
    std::unique_ptr<HostProcess::Running> m_process; // stopped as the emulator goes
    int m_port = 0;
};

// Points the program's ERP HTTP settings at an emulator's port while it lives.
class EndpointSettings
{
public:
    explicit EndpointSettings(int port, int timeoutSeconds = 10);
    ~EndpointSettings();
    EndpointSettings(const EndpointSettings &) = delete;
    EndpointSettings &operator=(const EndpointSettings &) = delete;

private:
    TAppSettings m_saved;
};

// The raw query string of the last update request an emulator received (empty before any).
QByteArray lastUpdateQuery(int emulatorPort);

// Calls action once from the event loop, as soon as a fresh emulator has received its first update
// request: that sheet's request is out (a delayed answer is still to come). The statements before
// it (the run's connection, the sheet's read) are waited for through the event loop as well, so a
// fixed delay could act before any sheet was sent.
void onFirstRequest(int emulatorPort, QObject *context, std::function<void()> action);

// A port on which nothing listens (it was free a moment ago).
int closedPort();

} // namespace ProcessSheetFixtures
