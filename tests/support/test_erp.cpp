#include "tests/support/test_erp.h"

#include "tests/support/host_process.h"

#include <QAtomicInteger>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace TestErp {

namespace {

// An empty value counts as missing, so callers never get an empty string back.
QString requiredEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "test ERP: %s is not set; run the tests with tools/run-tests.sh\n", name);
        std::exit(2);
    }
    return value;
}

QString password() { return qEnvironmentVariable("ERP_PASSWORD", QStringLiteral("58`58`5`")); }

} // namespace

int databasePort() { return requiredEnv("TK_TEST_ERP_PORT").toInt(); }
int emulatorPort() { return requiredEnv("TK_TEST_EMULATOR_PORT").toInt(); }
QString emulatorBinary() { return requiredEnv("TK_TEST_EMULATOR_BIN"); }

TAppSettings settings()
{
    TAppSettings s;
    s.ErpDbHost = QStringLiteral("127.0.0.1");
    s.ErpDbHostForTErpDB = QStringLiteral("127.0.0.1");
    s.ErpDbPort = databasePort();
    s.ErpDbPassword = password();
    s.GateAddress = QStringLiteral("127.0.0.1");
    s.ErpHttpHost = QStringLiteral("127.0.0.1");
    s.ErpHttpPort = emulatorPort();
    s.ErpHttpTimeoutSeconds = 10;
    s.SoftwareLibHost = QStringLiteral("127.0.0.1");
    s.SoftwareLibPort = databasePort();
    s.SoftwareLibPassword = password();
    return s;
}

// The folder is static, so repeated calls return the same path. The variables change this process
// and the children it starts later, so call this before code that looks them up.
QString prepareEnvironment()
{
    static QTemporaryDir home; // lives until the test program ends
    if (!home.isValid()) {
        std::fprintf(stderr, "test ERP: cannot create a temporary folder\n");
        std::exit(2);
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    AppSettings::install(settings());
    return home.path();
}

void reloadSampleData()
{
    const HostProcess::Result r = HostProcess::run(requiredEnv("TK_TEST_ERP_TOOL"),
                                                   {QStringLiteral("load"), requiredEnv("TK_TEST_ERP_DIR")}, 120000);
    // Both checks are needed: a crash has no meaningful exit code, and a tool stopped after its
    // two minutes reports no normal exit.
    if (!r.normalExit || r.exitCode != 0)
        throw std::runtime_error("reloading the sample data failed: " + r.standardError.toStdString());
}

// Qt keeps connections by name, so each object takes the next number: tk_test_direct_0, then
// tk_test_direct_1. The counter is atomic because TableLock creates a Direct on its own thread,
// and a Qt connection must be used on the thread that opened it.
Direct::Direct(const QString &database)
{
    static QAtomicInteger<int> counter;
    m_name = QStringLiteral("tk_test_direct_%1").arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_name);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(databasePort());
    db.setDatabaseName(database);
    db.setUserName(QStringLiteral("root"));
    db.setPassword(password());
    if (!db.open())
        throw std::runtime_error("test ERP: cannot connect: " + db.lastError().text().toStdString());
}

Direct::~Direct()
{
    {
        // The inner scope destroys this handle before removeDatabase(), which requires that no
        // handle to the connection is left. Passing false keeps the lookup from opening the
        // connection again.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QList<QVariantList> Direct::rows(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    bool ok;
    // Without values the text is sent directly, which LOCK TABLES and UNLOCK TABLES need, as MySQL
    // does not accept them as prepared statements.
    if (values.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        // After a failed prepare the query is not executed, so lastError() still describes the
        // prepare. A statement without a result set yields an empty list.
        ok = ok && q.exec();
    }
    if (!ok)
        throw std::runtime_error(
            (QStringLiteral("test ERP: ") + sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    QList<QVariantList> result;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        result << row;
    }
    return result;
}

void Direct::exec(const QString &sql, const QVariantList &values) { rows(sql, values); }

// No row gives an invalid QVariant; further rows and columns are ignored.
QVariant Direct::scalar(const QString &sql, const QVariantList &values)
{
    const QList<QVariantList> r = rows(sql, values);
    return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
}

// Shared by the test's thread and the locking thread; the mutex guards the flags and the error
// text. It must outlive the thread, which holds a reference to it.
struct TableLock::State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool released = false;
    std::string error;
    std::thread thread;
};

TableLock::TableLock(const QString &table, int holdSeconds) : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    state.thread = std::thread([&state, table, holdSeconds] {
        // Taken outside the try block, so the catch still holds it when it sets the error. The
        // mutex stays held while connecting and locking; wait_for() lets go of it.
        std::unique_lock lock(state.mutex);
        try {
            Direct session;
            session.exec(QStringLiteral("LOCK TABLES `%1` WRITE").arg(table));
            state.locked = true;
            state.changed.notify_all();
            // Ends at release() or after holdSeconds, whichever comes first; both paths unlock the
            // table.
            state.changed.wait_for(lock, std::chrono::seconds(holdSeconds), [&state] { return state.released; });
            session.exec(QStringLiteral("UNLOCK TABLES"));
        } catch (const std::exception &e) {
            state.error = e.what();
            state.changed.notify_all();
        }
    });
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.locked || !state.error.empty(); });
    if (!state.locked) {
        lock.unlock();
        // The thread must be joined before the throw destroys State, because destroying a joinable
        // std::thread terminates the program.
        state.thread.join();
        throw std::runtime_error(state.error);
    }
}

TableLock::~TableLock() { release(); }

// Returns once the thread has finished, so its session is closed and the table free. A second
// call, such as the destructor's after an explicit release, finds nothing left to join.
void TableLock::release()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->released = true;
    }
    m_state->changed.notify_all();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

// Counts blocked sessions on the whole server, whatever table they wait for: two waiting sessions
// give 2.
int TableLock::waitingSessions(Direct &probe)
{
    return probe
        .scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist "
                               "WHERE STATE = 'Waiting for table metadata lock'"))
        .toInt();
}

} // namespace TestErp
