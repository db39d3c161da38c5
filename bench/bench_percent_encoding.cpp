// The process-sheet request encoding as the program calls it against QUrl's percent-encoding called
// directly with the same sets (the outputs are compared before timing, so both do the same job).
// percentEncode hands its work to QUrl, so this shows what the program's own layer costs.
#include "model/percent_encoding.h"

#include <QStringList>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// QUrl leaves A-Z a-z 0-9 - . _ ~ as they are; our rule also keeps ! $ ' ( ) * , and encodes _ ~.
const QByteArray QtExclude = QByteArrayLiteral("!$'()*,");
const QByteArray QtInclude = QByteArrayLiteral("_~");

// The five values of one update request each: colour 1, weight 1, colour 2, weight 2, ranges.
QStringList requestValues()
{
    const char *const requests[][5] = {
        {"A12红", "31", "A12红", "31", "100-200,201-300"},
        {"B07蓝", "28", "/", "", "480-579"},
        {"/", "", "C05绿", "24", "980-1079,1080-1179,1180-1229"},
        {"HB-2", "52", "HB-2", "52", "150-249,250-349"},
        {"红3", "46", "/", "", "1450-1549"},
        {"W6", "36", "K18", "33", "100-199,200-299,300-349"},
        {"A 15", "22", "B_11", "25", "480-530"},
        {"C05绿", "", "C05绿", "", "150-250,251-350,351-400"},
    };
    QStringList values;
    for (const auto &request : requests)
        for (const char *value : request)
            values << QString::fromUtf8(value);
    return values;
}

// A long ranges text: sixty consecutive ranges of a hundred grams.
QStringList longRanges()
{
    QStringList parts;
    for (int low = 100; parts.size() < 60; low += 101)
        parts << QStringLiteral("%1-%2").arg(low).arg(low + 100);
    return {parts.join(QLatin1Char(','))};
}

QStringList inputs(const benchmark::State &state) { return state.range(0) == 0 ? requestValues() : longRanges(); }

QByteArray qtEncode(const QString &value) { return QUrl::toPercentEncoding(value, QtExclude, QtInclude); }

void setCounters(benchmark::State &state, const QStringList &values)
{
    qint64 bytes = 0;
    for (const QString &v : values)
        bytes += v.toUtf8().size();
    state.SetLabel(state.range(0) == 0 ? "8 requests x 5 values" : "60 ranges in one value");
    state.SetItemsProcessed(state.iterations() * values.size());
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_PercentEncode(benchmark::State &state)
{
    const QStringList values = inputs(state);
    for (const QString &v : values)
        if (percentEncode(v) != qtEncode(v))
            return state.SkipWithError(qPrintable(QStringLiteral("encodings differ for \"%1\"").arg(v)));
    for (auto _ : state)
        for (const QString &v : values)
            benchmark::DoNotOptimize(percentEncode(v));
    setCounters(state, values);
}

void BM_Baseline_QUrlToPercentEncoding(benchmark::State &state)
{
    const QStringList values = inputs(state);
    for (auto _ : state)
        for (const QString &v : values)
            benchmark::DoNotOptimize(qtEncode(v));
    setCounters(state, values);
}

} // namespace

BENCHMARK(BM_PercentEncode)->ArgName("input")->Arg(0)->Arg(1);
BENCHMARK(BM_Baseline_QUrlToPercentEncoding)->ArgName("input")->Arg(0)->Arg(1);
