// The tube usage chart over 100,000 usage rows: the sub-page reading both statements and drawing
// both charts, against the mariadb command-line client running the same two statements. The
// usage table is set aside for the run and put back at the end.
#include "ui_usage_chart_page.h"

#include "bench/bench_runner.h"
#include "bench/local_erp.h"
#include "bench/program_start.h"

#include "statistics/usage_chart_data.h"
#include "statistics/usage_chart_page.h"

#include "database/sql_connection.h"
#include "database/sql_transaction.h"

#include <QApplication>
#include <QDateEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr int UsageRows = 100000;
constexpr int Codes = 60;
const QDate From(2025, 1, 1);
const QDate To(2025, 12, 31);

TSqlConnection *g_connection = nullptr;
TSqlTransaction *g_transaction = nullptr;
QString g_port;
QString g_password;
int g_codeRows = 0; // rows the count statement answers (before the fold into "其他")
int g_dayRows = 0;

void exec(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

// A skewed use of 60 codes, 30 % double-covered batches, every day of 2025: the same on every run.
void fillUsage()
{
    QSqlQuery query(g_connection->database());
    exec(query, QStringLiteral("DROP TABLE IF EXISTS tk_bench_usage_saved"));
    exec(query, QStringLiteral("RENAME TABLE yt_paper_tube_usage TO tk_bench_usage_saved"));
    exec(query, QStringLiteral("CREATE TABLE yt_paper_tube_usage LIKE tk_bench_usage_saved"));
    const auto code = [](int n) {
        return QStringLiteral("'T%1'").arg((qint64(n) * n + 7 * n) % 97 % Codes, 2, 10, QLatin1Char('0'));
    };
    for (int start = 0; start < UsageRows; start += 1000) {
        QStringList values;
        for (int n = start; n < start + 1000; ++n) {
            const bool twice = n % 10 < 3;
            const QString s = code(n);
            const QString z = twice ? s : code(n / 3 + 11);
            values << QStringLiteral("('C%1', '%2', %3, %4, 25, %5, 26, NOW())")
                          .arg(n, 6, 10, QLatin1Char('0'))
                          .arg(From.addDays(n % 365).toString(Qt::ISODate))
                          .arg(twice ? 1 : 0)
                          .arg(s, z);
        }
        exec(query, QStringLiteral("INSERT INTO yt_paper_tube_usage VALUES ") + values.join(QLatin1Char(',')));
    }
}

void restoreUsage()
{
    QSqlQuery query(g_connection->database());
    if (!query.exec(QStringLiteral("DROP TABLE IF EXISTS yt_paper_tube_usage")) ||
        !query.exec(QStringLiteral("RENAME TABLE tk_bench_usage_saved TO yt_paper_tube_usage")))
        std::fprintf(stderr, "tk_bench_chart: could not put yt_paper_tube_usage back: %s\n",
                     qPrintable(query.lastError().text()));
}

// The statements as the client gets them: the fixed period written in as literals, since the
// command-line client has no parameters to bind.
QString cliStatements()
{
    QString sql = tubeUsageCountsSql() + QStringLiteral(";\n") + dailyAssignmentsSql() + QStringLiteral(";\n");
    sql.replace(QStringLiteral(":date_from"), QStringLiteral("'%1'").arg(From.toString(Qt::ISODate)));
    sql.replace(QStringLiteral(":date_to"), QStringLiteral("'%1'").arg(To.toString(Qt::ISODate)));
    return sql;
}

// Runs the client once; answers the lines it printed.
int runClient(const QString &program, const QString &sql)
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MYSQL_PWD"), g_password); // not on the command line
    client.setProcessEnvironment(env);
    client.start(program, {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=") + g_port,
                           QStringLiteral("--user=root"), QStringLiteral("--database=newcrm"),
                           QStringLiteral("--default-character-set=utf8mb4"), QStringLiteral("--batch"),
                           QStringLiteral("--skip-column-names"), QStringLiteral("--execute=") + sql});
    if (!client.waitForFinished(60000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        throw std::runtime_error(("mariadb failed: " + client.readAllStandardError()).toStdString());
    return int(client.readAllStandardOutput().count('\n'));
}

void BM_UsageChartReload(benchmark::State &state)
{
    TUsageChartPage page;
    page.setConnection(g_connection, g_transaction);
    page.ui()->edDateFrom->setDate(From);
    page.ui()->edDateTo->setDate(To);
    page.resize(1200, 800);
    page.show();
    QApplication::processEvents();
    try {
        for (auto _ : state) {
            page.reload();
            benchmark::DoNotOptimize(page.chartImage()); // both charts drawn in full
        }
    } catch (const std::exception &e) {
        return state.SkipWithError(e.what());
    }
    int counted = 0;
    for (const TTubeUsageCount &c : page.shownCounts())
        counted += c.count;
    if (page.shownDays().size() != From.daysTo(To) + 1)
        return state.SkipWithError("the line does not show every day");
    state.counters["bars"] = double(page.shownCounts().size());
    state.counters["tube_assignments"] = counted;
}

// Only the two statements through the program's data set, without drawing.
void BM_UsageChartStatements(benchmark::State &state)
{
    try {
        for (auto _ : state) {
            benchmark::DoNotOptimize(loadTubeUsageCounts(g_connection, g_transaction, From, To));
            benchmark::DoNotOptimize(loadDailyAssignments(g_connection, g_transaction, From, To));
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void BM_Baseline_MariadbCli(benchmark::State &state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
    if (program.isEmpty())
        return state.SkipWithError("the mariadb client is not installed");
    const QString sql = cliStatements();
    try {
        int lines = 0;
        for (auto _ : state)
            lines = runClient(program, sql);
        if (lines != g_codeRows + g_dayRows)
            return state.SkipWithError("the client did not print the rows the program reads");
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The client's own cost: starting, connecting and one trivial statement. The baseline above less
// this is roughly what the server spends on the two statements.
void BM_Baseline_MariadbCliStartOnly(benchmark::State &state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
    if (program.isEmpty())
        return state.SkipWithError("the mariadb client is not installed");
    try {
        for (auto _ : state)
            benchmark::DoNotOptimize(runClient(program, QStringLiteral("SELECT 1")));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

// The offscreen platform warns once per shown window that it cannot pass size hints on; that says
// nothing about the benchmark and would bury the report.
QtMessageHandler g_defaultHandler = nullptr;
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message != QLatin1String("This plugin does not support propagateSizeHints()"))
        g_defaultHandler(type, context, message);
}

// The connection comes from the environment that bench/run.sh sets up.
int main(int argc, char **argv)
{
    g_defaultHandler = qInstallMessageHandler(messageHandler);
    prepareProgramStart();
    QApplication app(argc, argv);
    const LocalErp erp = LocalErp::fromEnvironment();
    if (erp.port <= 0) {
        std::fprintf(stderr, "tk_bench_chart: TK_TEST_ERP_PORT is not set: this benchmark needs the local ERP "
                             "database. Run bench/run.sh, which starts one.\n");
        return 2;
    }
    g_port = QString::number(erp.port);
    g_password = erp.password;
    TSqlConnection connection;
    connection.setParams(erp.connectionParams());
    TSqlTransaction transaction(&connection);
    g_connection = &connection;
    g_transaction = &transaction;
    try {
        connection.open();
        fillUsage();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tk_bench_chart: cannot prepare the local ERP on port %s: %s\n", qPrintable(g_port),
                     e.what());
        return 2;
    }
    int rc = 0;
    try {
        g_codeRows = int(loadTubeUsageCounts(g_connection, g_transaction, From, To).size());
        g_dayRows = int(loadDailyAssignments(g_connection, g_transaction, From, To).size());
        benchmark::RegisterBenchmark("BM_UsageChartReload", BM_UsageChartReload)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_UsageChartStatements", BM_UsageChartStatements)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_Baseline_MariadbCli", BM_Baseline_MariadbCli)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_Baseline_MariadbCliStartOnly", BM_Baseline_MariadbCliStartOnly)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        rc = runBenchmarks(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tk_bench_chart: %s\n", e.what());
        rc = 1;
    }
    restoreUsage();
    return rc;
}
