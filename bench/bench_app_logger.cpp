// The application log near its bound (about 256 K code units): each line is appended, and the whole
// file is rewritten whenever it runs a quarter past the bound; against appending the same line to a
// plain file and against rewriting the same bytes directly, the floor of a rewrite per line.
#include "bench/memory_probe.h"

#include "log/app_logger.h"

#include "base/app_error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>

namespace {

const QString CrLf = QStringLiteral("\r\n");

// Messages as the program logs them: the ERP connection's statement log (DBLog) and the end of a run.
const char *const Messages[] = {
    "DATABASE > newcrm: [Execute] select * from yt_paper_tube order by pt_code",
    "DATABASE > newcrm: [ParamValue] pt_code = 'A12红'",
    "DATABASE > newcrm: [Execute] SELECT T.apply_date AS `启用日期`, CONCAT(T.cy_no, '*无捻') AS `批号*捻向`, "
    "IF(T.pt_code_s=:pt_code, T.pt_weight_s, T.pt_weight_z) AS `纸管克重`",
    "DATABASE > newcrm: [Commit] ErpDBTran",
    "DATABASE > newcrm: [Execute] REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, pt_code_s, "
    "pt_weight_s, pt_code_z, pt_weight_z, rec_time)\nVALUES(:cy_no, CURDATE(), :double_covered, :pt_code_s, "
    ":pt_weight_s, :pt_code_z, :pt_weight_z, NOW())",
    "DATABASE > newcrm: [ParamValue] cy_no = '2401K137', double_covered = 1, pt_code_s = 'B07蓝', pt_weight_s = 31",
    "<<<程序结束运行 /opt/tube_keeper/TubeKeeper",
};
constexpr int MessageCount = int(sizeof(Messages) / sizeof(Messages[0]));

// Finished lines with fixed timestamps, so every run appends the same text.
QStringList sampleLines()
{
    QStringList lines;
    for (int i = 0; i < 97; ++i) {
        const QString stamp = QStringLiteral("2024-03-05 08:%1:%2.%3")
                                  .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i * 37 % 1000, 3, 10, QLatin1Char('0'));
        const bool info = i % MessageCount == MessageCount - 1;
        lines << stamp + QLatin1String(info ? " [INFO] " : " [DEBUG] ") + QString::fromUtf8(Messages[i % MessageCount]);
    }
    return lines;
}

// A log just below its bound: the first append already trims, and so does every later one.
QString nearBoundContent(const QStringList &lines)
{
    QString content;
    for (qsizetype i = 0;; ++i) {
        const QString &line = lines.at(i % lines.size());
        if (content.size() + CrLf.size() + line.size() > TAppLogger::MaxContentLength)
            return content;
        if (!content.isEmpty())
            content += CrLf;
        content += line;
    }
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct LogFixture
{
    QTemporaryDir dir; // under QDir::tempPath(): set TMPDIR to measure another file system
    QString path;
    QStringList lines;
    QByteArray startBytes;

    bool prepare(benchmark::State &state)
    {
        if (!dir.isValid()) {
            state.SkipWithError("cannot create a temporary folder");
            return false;
        }
        path = dir.filePath(QStringLiteral("TubeKeeper.log"));
        lines = sampleLines();
        startBytes = nearBoundContent(lines).toUtf8();
        if (!writeFile(path, startBytes)) {
            state.SkipWithError("cannot write the starting log file");
            return false;
        }
        return true;
    }
};

void BM_LoggerAppendNearBound(benchmark::State &state)
{
    LogFixture f;
    if (!f.prepare(state))
        return;
    const std::int64_t heapBefore = MemoryProbe::heapInUse();
    std::unique_ptr<TAppLogger> created;
    try {
        created = std::make_unique<TAppLogger>(f.path); // reads the file; throws when it cannot
    } catch (const EAppError &e) {
        return state.SkipWithError(e.what());
    }
    TAppLogger &logger = *created;
    qsizetype i = 0;
    for (auto _ : state)
        logger.AppendLine(f.lines.at(i++ % f.lines.size()));

    const qsizetype units = logger.content().size();
    if (!logger.isSaved())
        return state.SkipWithError("the logger did not write its file");
    if (units > TAppLogger::MaxContentLength || units < TAppLogger::MaxContentLength - 1000)
        return state.SkipWithError("the log is not at its bound");
    const qint64 fileBytes = QFileInfo(f.path).size();
    state.counters["content_units"] = double(units);
    state.counters["file_bytes_per_line"] = double(fileBytes);
    state.counters["heap_held_bytes"] = double(MemoryProbe::heapInUse() - heapBefore);
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

// The usual way to log: open for append, write one line, close.
void BM_Baseline_QFileAppend(benchmark::State &state)
{
    LogFixture f;
    if (!f.prepare(state))
        return;
    qsizetype i = 0;
    qint64 written = 0;
    for (auto _ : state) {
        QFile file(f.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return state.SkipWithError("cannot open the log file for append");
        const QByteArray bytes = (CrLf + f.lines.at(i++ % f.lines.size())).toUtf8();
        written += file.write(bytes);
        file.close();
    }
    state.counters["file_bytes_per_line"] = double(written) / double(state.iterations());
    state.SetBytesProcessed(written);
}

// The floor of the rewrite design: the same number of bytes replaced atomically, without the
// logger's encoding and trimming.
void BM_Baseline_QSaveFileRewrite(benchmark::State &state)
{
    LogFixture f;
    if (!f.prepare(state))
        return;
    for (auto _ : state) {
        QSaveFile file(f.path);
        if (!file.open(QIODevice::WriteOnly) || file.write(f.startBytes) != f.startBytes.size() || !file.commit())
            return state.SkipWithError("cannot rewrite the log file");
    }
    state.counters["file_bytes_per_line"] = double(f.startBytes.size());
    state.SetBytesProcessed(state.iterations() * f.startBytes.size());
}

} // namespace

// Real time: the file system's work (the sync of each atomic save) is not the process's CPU time.
BENCHMARK(BM_LoggerAppendNearBound)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Baseline_QFileAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Baseline_QSaveFileRewrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
