// The usage exports as the page runs them: a view opened with its own statement on the local ERP,
// then written by WriteUsageWorkbook through TViewRows. One measurement per run (each in its own
// process, so that peak memory is the export's own); bench/usage_export.sh runs it next to the
// plain C floor (usage_export_floor.c) and the openpyxl peer (usage_export_openpyxl.py).
//
//   tk_bench_export export current|history OUT.xlsx   time and peak memory of one export
//   tk_bench_export dump current|history OUT.tsv      the cells as the export stores them, for the
//                                                      floor and the peer (one line per row)
//   tk_bench_export open current|history REPS        time of opening the view, REPS times
//   tk_bench_export sql current|history              the view's statement (for the mariadb client)
//
// Output: one JSON object per line on stdout.
#include "bench/local_erp.h"

#include "statistics/view_rows.h"

#include "model/usage_views.h"
#include "model/usage_workbook.h"

#include "database/sql_connection.h"
#include "database/sql_query.h"

#include "base/app_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// User and system CPU time of this process so far, ms.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// VmRSS or VmHWM of this process, KiB.
long statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
void resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

QString escaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

// A cell as the export stores it: n<number>, s<text>, d<date>, t<date time>, or nothing.
QString tagged(const QVariant &value)
{
    const TUsageCell c = ClassifyUsageValue(value);
    switch (c.kind) {
    case TUsageCell::Kind::Number: return QStringLiteral("n") + QString::number(c.number, 'g', 17);
    case TUsageCell::Kind::Text: return QStringLiteral("s") + escaped(c.text);
    case TUsageCell::Kind::Date: return QStringLiteral("d") + c.date.toString(QStringLiteral("yyyy-MM-dd"));
    case TUsageCell::Kind::DateTime:
        return QStringLiteral("t") + QDateTime(c.date, c.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TUsageCell::Kind::Empty: break;
    }
    return {};
}

int run(const QStringList &args, TSqlConnection &connection)
{
    const QString mode = args.value(1);
    const bool history = args.value(2) == QLatin1String("history");
    TSqlQuery view;
    view.setConnection(&connection);
    view.setSQL(history ? TechHistorySql() : CurrentUsageSql());
    const QStringList fields = history ? TechHistoryExportFields() : CurrentUsageExportFields();

    if (mode == QLatin1String("sql")) {
        std::printf("%s\n", qPrintable(view.sql()));
        return 0;
    }
    if (mode == QLatin1String("open")) {
        std::vector<double> ms;
        for (int i = 0; i < std::max(1, args.value(3).toInt()); ++i) {
            view.close();
            QElapsedTimer t;
            t.start();
            view.open();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("{\"what\":\"open\",\"rows\":%d,\"median_ms\":%.2f,\"min_ms\":%.2f}\n", view.recordCount(),
                    ms[ms.size() / 2], ms.front());
        return 0;
    }

    view.open();
    if (mode == QLatin1String("dump")) {
        QFile out(args.value(3));
        if (!out.open(QIODevice::WriteOnly))
            throw EAppError(out.errorString());
        QTextStream s(&out);
        QList<int> columns;
        for (const QString &f : fields)
            columns << view.fieldIndex(f);
        for (int row = 0; row < view.recordCount(); ++row) {
            QStringList cells;
            for (const int c : std::as_const(columns))
                cells << tagged(view.value(row, c));
            s << cells.join(QLatin1Char('\t')) << '\n';
        }
        std::printf("{\"what\":\"dump\",\"rows\":%d}\n", view.recordCount());
        return 0;
    }
    if (mode == QLatin1String("export")) {
        const long loaded = statusKiB("VmRSS");
        resetPeak();
        TViewRows rows(&view, fields);
        const double cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        WriteUsageWorkbook(args.value(3), history ? TechHistoryLayout() : CurrentUsageLayout(),
                           QDateTime(QDate(2023, 4, 8), QTime(9, 46, 56)), rows);
        const double ms = t.nsecsElapsed() / 1e6;
        const double cpu = cpuMs() - cpu0;
        rows.finish();
        const long peak = statusKiB("VmHWM");
        std::printf("{\"what\":\"export\",\"rows\":%d,\"ms\":%.1f,\"cpu_ms\":%.1f,\"rss_loaded_kib\":%ld,"
                    "\"peak_kib\":%ld,\"peak_above_loaded_kib\":%ld}\n",
                    view.recordCount(), ms, cpu, loaded, peak, peak - loaded);
        return 0;
    }
    std::fprintf(stderr, "usage: tk_bench_export export|dump|open current|history OUT|REPS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const LocalErp erp = LocalErp::fromEnvironment();
    if (erp.port <= 0) {
        std::fprintf(stderr, "tk_bench_export: TK_TEST_ERP_PORT is not set (run bench/usage_export.sh)\n");
        return 2;
    }
    TSqlConnection connection;
    connection.setParams(erp.connectionParams());
    try {
        connection.open();
        return run(app.arguments(), connection);
    } catch (const EAppError &e) {
        std::fprintf(stderr, "tk_bench_export: %s\n", e.what());
        return 1;
    }
}
