#pragma once

#include "base/app_settings.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

#include <memory>

// The test ERP started by the test script (tools/run-tests.sh): a private MariaDB server with the
// sample data and the ERP endpoint emulator. Tests that need it fail with a clear message when it is
// not there instead of being skipped.
namespace TestErp {

// Redirects the configuration directory into a fresh temporary folder (call before QStandardPaths
// is first used, i.e. before the application object is created) and installs settings that point
// at the test ERP. Returns the folder.
QString prepareEnvironment();

// Settings for the test ERP (ports from the environment of the test script).
TAppSettings settings();

int databasePort();
int emulatorPort();
QString emulatorBinary();

// Reloads the schema and the sample data (slow-ish: once per test class at most).
void reloadSampleData();

// A direct connection for arranging and inspecting data, bypassing the program's own layer.
class Direct
{
public:
    explicit Direct(const QString &database = QStringLiteral("newcrm"));
    ~Direct();
    Direct(const Direct &) = delete;
    Direct &operator=(const Direct &) = delete;

    // Runs statements; throws std::runtime_error with the server's text on failure.
    void exec(const QString &sql, const QVariantList &values = {});
    QVariant scalar(const QString &sql, const QVariantList &values = {});
    QList<QVariantList> rows(const QString &sql, const QVariantList &values = {});

private:
    QString m_name;
};

// Another session that holds a table locked (LOCK TABLES ... WRITE), as a backup does. It runs on a
// thread of its own, so it holds on while the test's thread waits in a statement, and it lets go
// when released, when destroyed, or after holdSeconds at the latest: a program that would wait for
// the lock for ever then goes on, and its test fails instead of hanging.
class TableLock
{
public:
    // Returns once the lock is held; throws std::runtime_error when it cannot be taken.
    explicit TableLock(const QString &table, int holdSeconds = 20);
    ~TableLock();
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    void release();
    // Sessions of the server that wait for a table's lock now, asked on probe.
    static int waitingSessions(Direct &probe);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace TestErp

// Usage in a test main: TK_TEST_MAIN_ERP(TestClass) prepares the environment before the application
// object, which is a QApplication only in tests that link Qt Widgets (as QTEST_MAIN decides).
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define TK_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define TK_TEST_APPLICATION QGuiApplication
#else
#include <QCoreApplication>
#define TK_TEST_APPLICATION QCoreApplication
#endif
#define TK_TEST_MAIN_ERP(TestClass)                                                                                    \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestErp::prepareEnvironment();                                                                                 \
        TK_TEST_APPLICATION app(argc, argv);                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// The same with process-wide objects made first, in the order given, as the program's start makes
// them before any thread starts (libcurl's global set-up, the services the widget layer installs:
// TK_TEST_MAIN_ERP_WITH(TestClass, TCurlGlobal, TErrorReportSetUp)).
namespace TestErp {
template <class... SetUps> struct ProcessSetUps : SetUps... // bases are made left to right
{
};
} // namespace TestErp
#define TK_TEST_MAIN_ERP_WITH(TestClass, ...)                                                                          \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestErp::ProcessSetUps<__VA_ARGS__> processSetUp;                                                              \
        TestErp::prepareEnvironment();                                                                                 \
        TK_TEST_APPLICATION app(argc, argv);                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
