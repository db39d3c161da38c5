// The tube import of 500 lines through the program's own path (data module connection, one
// self-committing statement per line, every statement in the application log, the log kept near its
// bound), against the mariadb command-line client running the same 500 self-committing statements
// on the same server. Both insert 500 new rows each time; the rows are removed between runs.
#include "bench/bench_runner.h"
#include "bench/local_erp.h"
#include "bench/program_start.h"

#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/app_settings.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr int Lines = 500;
const QString CodePrefix = QStringLiteral("BNCH");

struct Setup
{
    int port = 0;
    QString password;
    QString importFile; // "specification TAB code" per line
    QString sqlScript;  // the same rows as INSERT statements for the command-line client
    QString client;     // path of the mariadb client
};
Setup g;

QString code(int i) { return CodePrefix + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')); }
QString spec(int i) { return QStringLiteral("Φ%1×170 测试").arg(40 + i % 30); }

// Rows of this benchmark in the catalogue; -1 when the count fails.
int benchRows()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("bench_direct")));
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM yt_paper_tube WHERE pt_code LIKE 'BNCH%'")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool removeBenchRows()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("bench_direct")));
    return query.exec(QStringLiteral("DELETE FROM yt_paper_tube WHERE pt_code LIKE 'BNCH%'"));
}

// Runs one import per iteration, each into a catalogue without the benchmark's rows.
template <typename Import> void runImports(benchmark::State &state, Import import)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (!removeBenchRows())
            return state.SkipWithError("cannot remove the benchmark's rows");
        state.ResumeTiming();
        if (const QString error = import(); !error.isEmpty())
            return state.SkipWithError(qPrintable(error));
        state.PauseTiming();
        if (benchRows() != Lines)
            return state.SkipWithError("the import did not leave exactly 500 new rows");
        state.ResumeTiming();
    }
    removeBenchRows();
    state.counters["statements"] = Lines;
}

void BM_TubeImport500(benchmark::State &state)
{
    const qsizetype logBefore = AppLogger().content().size();
    TTubeCatalogue catalogue(fmDM->ErpDB, fmDM->ErpDBTran);
    runImports(state, [&catalogue] {
        try {
            catalogue.importTubes(g.importFile, [](int) {});
            return QString();
        } catch (const EAppError &e) {
            return e.message();
        }
    });
    // The log stays at its bound: its text trims with every line, its file with every quarter of it.
    state.counters["log_units"] = double(AppLogger().content().size());
    state.counters["log_units_before"] = double(logBefore);
}

void BM_Baseline_MariadbClient500(benchmark::State &state)
{
    runImports(state, [] {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_PWD"), g.password); // not on the command line
        client.setProcessEnvironment(env);
        client.setStandardInputFile(g.sqlScript);
        client.start(g.client,
                     {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=TCP"), QStringLiteral("-h127.0.0.1"),
                      QStringLiteral("-P%1").arg(g.port), QStringLiteral("-uroot"),
                      QStringLiteral("--default-character-set=utf8"), QStringLiteral("newcrm")});
        if (!client.waitForFinished(120000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
            return QStringLiteral("mariadb client failed: ") + QString::fromLocal8Bit(client.readAllStandardError());
        return QString();
    });
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A log just below its bound, as after some days of work, so that the first line already trims.
bool fillLogNearBound()
{
    const QString line = QStringLiteral("2024-03-05 08:00:00.000 [DEBUG] DATABASE > newcrm: [Execute] "
                                        "select * from yt_paper_tube order by pt_code");
    QString content = line;
    while (content.size() + 2 + line.size() <= TAppLogger::MaxContentLength)
        content += QStringLiteral("\r\n") + line;
    return writeFile(DefaultLogFileName(), content.toUtf8());
}

} // namespace

// The server comes from the environment that bench/run.sh sets up; the program's configuration
// folder (client library, log) goes to a temporary folder.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    prepareProgramStart(&home);
    QApplication app(argc, argv);

    const LocalErp erp = LocalErp::fromEnvironment();
    g.port = erp.port;
    g.password = erp.password;
    g.client = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
    if (g.port <= 0 || g.client.isEmpty()) {
        std::fprintf(stderr, "tk_bench_import: needs TK_TEST_ERP_PORT (the local ERP, see bench/run.sh) and "
                             "the mariadb client on PATH\n");
        return 2;
    }

    QByteArray lines;
    QByteArray sql;
    for (int i = 0; i < Lines; ++i) {
        lines += (spec(i) + QLatin1Char('\t') + code(i) + QStringLiteral("\r\n")).toUtf8();
        // The import's statement with the values in place (fixed, known-safe texts).
        sql += QStringLiteral("INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES('%1', '%2') "
                              "ON DUPLICATE KEY UPDATE pt_id = pt_id;\n")
                   .arg(code(i), spec(i))
                   .toUtf8();
    }
    g.importFile = home.filePath(QStringLiteral("tubes.txt"));
    g.sqlScript = home.filePath(QStringLiteral("tubes.sql"));
    if (!writeFile(g.importFile, lines) || !writeFile(g.sqlScript, sql) || !fillLogNearBound()) {
        std::fprintf(stderr, "tk_bench_import: cannot write its files under %s\n", qPrintable(home.path()));
        return 2;
    }

    erp.installSettings();
    if (const QString error = erp.openDirect(QStringLiteral("bench_direct")); !error.isEmpty()) {
        std::fprintf(stderr, "tk_bench_import: cannot connect on port %d: %s\n", g.port, qPrintable(error));
        return 2;
    }

    int rc = 0;
    {
        std::unique_ptr<TfmDM> dm;
        try {
            dm = std::make_unique<TfmDM>();
            dm->ErpDB->open();
        } catch (const EAppError &e) {
            std::fprintf(stderr, "tk_bench_import: %s\n", qPrintable(e.message()));
            return 2;
        }
        registerAgainstBaseline("BM_TubeImport500", BM_TubeImport500, "BM_Baseline_MariadbClient500",
                                BM_Baseline_MariadbClient500, 3);
        rc = runBenchmarks(argc, argv);
    }
    removeBenchRows();
    AppLoggerFinish();
    return rc;
}
