// The buffered data set opening the tube catalogue's select and locating a code by prefix, against
// a plain forward-only QSqlQuery reading the same rows; and the memory the buffer holds per row.
// The rows live in a scratch copy of the catalogue table that this program creates and drops.
#include "bench/bench_runner.h"
#include "bench/local_erp.h"
#include "bench/memory_probe.h"

#include "database/sql_connection.h"
#include "database/sql_query.h"

#include "log/app_logger.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <stdexcept>

namespace {

const QString ScratchTable = QStringLiteral("tk_bench_paper_tube");
const QString Select = QStringLiteral("select * from tk_bench_paper_tube order by pt_code");
// Codes start with one of these letters; "Z" sorts last, so locating it scans most of the rows.
const QString CodeLetters = QStringLiteral("ABCDEFGHKMPRSTWYZ");
const QString LocatePrefix = QStringLiteral("z");

TSqlConnection *g_connection = nullptr;
int g_filledRows = -1;

void exec(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

// Codes in the catalogue's style ("A012", "B007蓝"), unique, the same on every run.
QString tubeCode(int n)
{
    static const QString colours[] = {QStringLiteral("红"), QStringLiteral("蓝"), QStringLiteral("绿")};
    const QString code = CodeLetters.at(n % CodeLetters.size()) +
                         QStringLiteral("%1").arg(n / CodeLetters.size() + 1, 3, 10, QLatin1Char('0'));
    return n % 11 == 0 ? code + colours[n / 11 % 3] : code;
}

// (Re)creates the scratch table with the catalogue's structure and the given number of rows.
void fillScratchTable(int rows)
{
    if (g_filledRows == rows)
        return;
    static const char *const specs[] = {"Φ47×170", "Φ54×170", "Φ54×190", "Φ60×230", "Φ70×250"};
    QSqlDatabase db = g_connection->database();
    QSqlQuery query(db);
    exec(query, QStringLiteral("DROP TABLE IF EXISTS tk_bench_paper_tube"));
    exec(query, QStringLiteral("CREATE TABLE tk_bench_paper_tube LIKE yt_paper_tube"));
    if (!db.transaction())
        throw std::runtime_error(db.lastError().text().toStdString());
    if (!query.prepare(QStringLiteral("INSERT INTO tk_bench_paper_tube (pt_code, pt_spec, pt_weight, left_deviation, "
                                      "right_deviation) VALUES (?, ?, ?, ?, ?)")))
        throw std::runtime_error(query.lastError().text().toStdString());
    for (int n = 0; n < rows; ++n) {
        const int deviation = 1 + n % 3;
        query.addBindValue(tubeCode(n));
        query.addBindValue(QString::fromUtf8(specs[n % 5]));
        query.addBindValue(18 + n * 7 % 43);
        query.addBindValue(-deviation);
        query.addBindValue(deviation + n % 2);
        if (!query.exec())
            throw std::runtime_error(query.lastError().text().toStdString());
    }
    if (!db.commit())
        throw std::runtime_error(db.lastError().text().toStdString());
    g_filledRows = rows;
}

void dropScratchTable()
{
    if (g_filledRows < 0)
        return;
    QSqlQuery query(g_connection->database());
    if (!query.exec(QStringLiteral("DROP TABLE IF EXISTS tk_bench_paper_tube")))
        std::fprintf(stderr, "tk_bench_sql: could not drop %s: %s\n", qPrintable(ScratchTable),
                     qPrintable(query.lastError().text()));
}

bool prepare(benchmark::State &state)
{
    try {
        fillScratchTable(int(state.range(0)));
        return true;
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return false;
    }
}

void setRowCounters(benchmark::State &state, int rows, std::int64_t heapHeld)
{
    state.counters["rows"] = rows;
    state.counters["heap_bytes_per_row"] = double(heapHeld) / rows;
    state.SetItemsProcessed(state.iterations() * rows);
}

const TSqlQuery::LocateOptions PrefixIgnoringCase(TSqlQuery::PartialKey | TSqlQuery::CaseInsensitive);

// Open, locate by prefix, close: what the catalogue page does when it loads and the user jumps to a code.
void openAndLocate(TSqlQuery &query)
{
    query.setConnection(g_connection);
    query.setSQL(Select);
    query.open();
    if (!query.locate(QStringLiteral("pt_code"), LocatePrefix, PrefixIgnoringCase))
        throw EAppError(QStringLiteral("locate found no row"));
}

// Reads the select forward only, touching every value; returns the row count and notes the first
// row whose code starts with the prefix.
int readForwardOnly(QSqlQuery &query, int &found)
{
    query.setForwardOnly(true);
    if (!query.exec(Select))
        throw EAppError(query.lastError().text());
    const int columns = query.record().count();
    const int codeColumn = query.record().indexOf(QStringLiteral("pt_code"));
    found = -1;
    int rows = 0;
    while (query.next()) {
        for (int c = 0; c < columns; ++c)
            benchmark::DoNotOptimize(query.value(c));
        if (found < 0 && query.value(codeColumn).toString().startsWith(LocatePrefix, Qt::CaseInsensitive))
            found = rows;
        ++rows;
    }
    if (found < 0)
        throw EAppError(QStringLiteral("no row matched the prefix"));
    return rows;
}

// Page faults per iteration: on this virtual machine each costs about as much as reading a few
// rows, so they explain much of the time.
void setFaultCounter(benchmark::State &state, std::int64_t faultsBefore)
{
    state.counters["page_faults"] = double(MemoryProbe::minorFaults() - faultsBefore) /
                                    double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_SqlQueryOpenLocate(benchmark::State &state)
{
    if (!prepare(state))
        return;
    try {
        const std::int64_t faults = MemoryProbe::minorFaults();
        for (auto _ : state) {
            TSqlQuery query;
            openAndLocate(query);
            query.close();
        }
        setFaultCounter(state, faults);
        // Measured once outside the timing: the heap an open data set holds (every row stays in
        // memory until it closes).
        TSqlQuery query;
        const std::int64_t heapBefore = MemoryProbe::heapInUse();
        openAndLocate(query);
        const std::int64_t held = MemoryProbe::heapInUse() - heapBefore;
        if (query.recordCount() != state.range(0))
            return state.SkipWithError("the data set did not hold every row");
        setRowCounters(state, query.recordCount(), held);
    } catch (const EAppError &e) {
        state.SkipWithError(e.what());
    }
}

// The same as the catalogue's data set opens at the program's start: every statement logged as the data
// module logs it (to a log file in a temporary folder), and the table's columns looked up (for the
// editors' limits and the writes) by a fresh data set.
void BM_SqlQueryOpenLocateAsCatalogue(benchmark::State &state)
{
    if (!prepare(state))
        return;
    QTemporaryDir dir;
    TAppLogger log(dir.filePath(QStringLiteral("tk_bench.log")));
    g_connection->setLogHandler(
        [&log](TSqlConnection *c, TDBEventType type, const QString &message) {
            log.Debug(QStringLiteral("DATABASE > %1: [%2] %3")
                          .arg(c->databaseName(), QLatin1String(DBEventTypeNames[int(type)]), message));
        },
        {TDBEventType::Execute, TDBEventType::Commit, TDBEventType::RollBack, TDBEventType::ParamValue,
         TDBEventType::ActualSQL});
    try {
        const std::int64_t faults = MemoryProbe::minorFaults();
        for (auto _ : state) {
            TSqlQuery query;
            query.setUpdateTable(ScratchTable, QStringLiteral("pt_id"));
            query.setApplyUpdatesOnPost(true);
            openAndLocate(query);
            if (query.fieldMaxChars(QStringLiteral("pt_code")) != 30)
                throw EAppError(QStringLiteral("the column look-up did not run"));
            query.close();
        }
        setFaultCounter(state, faults);
    } catch (const EAppError &e) {
        state.SkipWithError(e.what());
    }
    g_connection->setLogHandler({}, {});
}

// The same select read once, forward only, every value touched, the first prefix match noted.
void BM_Baseline_QSqlQueryForwardOnly(benchmark::State &state)
{
    if (!prepare(state))
        return;
    try {
        int found = -1;
        const std::int64_t faults = MemoryProbe::minorFaults();
        for (auto _ : state) {
            QSqlQuery query(g_connection->database());
            benchmark::DoNotOptimize(readForwardOnly(query, found));
        }
        setFaultCounter(state, faults);
        // Measured at the end of reading, before the result is freed (the driver's own buffer).
        QSqlQuery query(g_connection->database());
        const std::int64_t heapBefore = MemoryProbe::heapInUse();
        const int rows = readForwardOnly(query, found);
        const std::int64_t held = MemoryProbe::heapInUse() - heapBefore;
        if (rows != state.range(0))
            return state.SkipWithError("the query did not return every row");
        setRowCounters(state, rows, held);
    } catch (const EAppError &e) {
        state.SkipWithError(e.what());
    }
}

// Locate alone on an open data set, against the plainest search over the same values in memory.
void BM_SqlQueryLocate(benchmark::State &state)
{
    if (!prepare(state))
        return;
    TSqlQuery query;
    query.setConnection(g_connection);
    query.setSQL(Select);
    try {
        query.open();
        for (auto _ : state) {
            query.first();
            benchmark::DoNotOptimize(query.locate(QStringLiteral("pt_code"), LocatePrefix, PrefixIgnoringCase));
        }
    } catch (const EAppError &e) {
        return state.SkipWithError(e.what());
    }
    state.counters["found_at_row"] = query.recNo();
}

void BM_Baseline_StringListPrefixScan(benchmark::State &state)
{
    if (!prepare(state))
        return;
    QStringList codes;
    QSqlQuery query(g_connection->database());
    if (!query.exec(Select))
        return state.SkipWithError(qPrintable(query.lastError().text()));
    const int codeColumn = query.record().indexOf(QStringLiteral("pt_code"));
    while (query.next())
        codes << query.value(codeColumn).toString();
    qsizetype found = -1;
    for (auto _ : state) {
        found = -1;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            if (codes.at(i).startsWith(LocatePrefix, Qt::CaseInsensitive)) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found_at_row"] = double(found);
}

// Registered per row count, so that the scratch table is filled once per count and each benchmark
// stands next to its baseline in the report.
void registerBenchmarks()
{
    for (const int rows : {1000, 5000}) {
        const auto add = [rows](const char *name, void (*fn)(benchmark::State &), benchmark::TimeUnit unit) {
            benchmark::RegisterBenchmark(name, fn)->ArgName("rows")->Arg(rows)->Unit(unit)->UseRealTime();
        };
        add("BM_SqlQueryOpenLocate", BM_SqlQueryOpenLocate, benchmark::kMillisecond);
        add("BM_SqlQueryOpenLocateAsCatalogue", BM_SqlQueryOpenLocateAsCatalogue, benchmark::kMillisecond);
        add("BM_Baseline_QSqlQueryForwardOnly", BM_Baseline_QSqlQueryForwardOnly, benchmark::kMillisecond);
        add("BM_SqlQueryLocate", BM_SqlQueryLocate, benchmark::kMicrosecond);
        add("BM_Baseline_StringListPrefixScan", BM_Baseline_StringListPrefixScan, benchmark::kMicrosecond);
    }
}

} // namespace

// The connection comes from the environment that bench/run.sh (or tools/run-tests.sh) sets up.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const LocalErp erp = LocalErp::fromEnvironment();
    if (erp.port <= 0) {
        std::fprintf(stderr, "tk_bench_sql: TK_TEST_ERP_PORT is not set: this benchmark needs the local ERP "
                             "database. Run bench/run.sh, which starts one, or set TK_TEST_ERP_PORT (and "
                             "ERP_PASSWORD if it is not the default).\n");
        return 2;
    }
    TSqlConnection connection;
    connection.setParams(erp.connectionParams());
    try {
        connection.open();
    } catch (const EAppError &e) {
        std::fprintf(stderr, "tk_bench_sql: cannot connect to the local ERP on port %d: %s\n", erp.port, e.what());
        return 2;
    }
    g_connection = &connection;
    registerBenchmarks();
    const int rc = runBenchmarks(argc, argv);
    dropScratchTable();
    return rc;
}
