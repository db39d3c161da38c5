// The software-library store moving a 50 MiB file up and down against the local MariaDB, next to
// the floor: a plain loop over the same client library with prepared statements, inserting and
// selecting the same 1 MiB chunks in one transaction. Reports throughput and the resident memory
// above idle while each transfer runs (sampled every millisecond from /proc/self/statm).
#include "bench/local_erp.h"

#include "model/file_server.h"

#include "database/mariadb_api.h"
#include "database/mysql_lib_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A whole multiple of Chunk, 50 parts exactly: main passes FileSize / Chunk as the number of parts
// to download, and a remainder would be left out.
constexpr qint64 FileSize = 50LL * 1024 * 1024;
constexpr unsigned long Chunk = 1048576;

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size. A failed read gives 0, which cannot raise a peak.
long residentBytes()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

struct Measure
{
    double seconds = 0;
    long extraBytes = 0; // peak resident above the resident size just before the run
};

// Runs the work on the calling thread while a second thread keeps the highest resident size seen.
// The size just before the run is subtracted, so memory kept from earlier rounds does not count. A
// peak shorter than the sampling interval can go unseen.
Measure measure(const std::function<void()> &run)
{
    const long idle = residentBytes();
    std::atomic<bool> done{false};
    std::atomic<long> peak{idle};
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QElapsedTimer t;
    t.start();
    run();
    // The time is taken before the sampler is told to stop, so its last sleep and the join are not
    // counted.
    const qint64 ns = t.nsecsElapsed();
    done = true;
    sampler.join();
    return {double(ns) / 1e9, std::max(0L, peak.load() - idle)};
}

// Ends the process with status 2 at the first failed step, so that no figures are printed from an
// incomplete run.
[[noreturn]] void die(const char *what, const char *detail = "")
{
    std::fprintf(stderr, "bench_file_server: %s %s\n", what, detail);
    std::exit(2);
}

// The floor: the client library's C API with prepared statements, nothing around it.
class Floor
{
public:
    explicit Floor(const TStoreSettings &s) : api(TMariaDbApi::resolve())
    {
        mysql = api.init(nullptr);
        const char *charset = "utf8mb4";
        // The character set has to be chosen before connecting, since the connection is negotiated
        // with it.
        api.options(mysql, MYSQL_SET_CHARSET_NAME, charset);
        if (!api.realConnect(mysql, s.host.toUtf8().constData(), s.user.toUtf8().constData(),
                             s.password.toUtf8().constData(), s.databaseName.toUtf8().constData(), unsigned(s.port),
                             nullptr, 0))
            die("connect:", api.error(mysql));
    }
    ~Floor() { api.close(mysql); }

    // A statement that returns rows leaves its result on the connection: the caller must fetch it
    // before the next query, as main does for the fid.
    void query(const char *sql)
    {
        if (api.realQuery(mysql, sql, static_cast<unsigned long>(std::strlen(sql))))
            die(sql, api.error(mysql));
    }

    // Replaces the rows of fid in one transaction: the old parts are deleted, then one row is
    // inserted for each chunk read, with part_no counting from 0. download relies on that
    // numbering.
    void upload(const QString &path, long long fid)
    {
        query("START TRANSACTION");
        query(("DELETE FROM file_data WHERE fid=" + std::to_string(fid)).c_str());
        MYSQL_STMT *st = api.stmtInit(mysql);
        const char *sql = "INSERT INTO file_data(fid, part_no, fdata) VALUES(?, ?, ?)";
        if (api.stmtPrepare(st, sql, static_cast<unsigned long>(std::strlen(sql))))
            die("prepare", api.stmtError(st));
        std::vector<char> buffer(Chunk);
        long long part = 0;
        unsigned long length = 0;
        // The bindings hold addresses, not values: changing part, length and the buffer's content
        // in place is enough to give the next execution its new row.
        MYSQL_BIND b[3]{};
        b[0].buffer_type = MYSQL_TYPE_LONGLONG;
        b[0].buffer = &fid;
        b[1].buffer_type = MYSQL_TYPE_LONGLONG;
        b[1].buffer = &part;
        b[2].buffer_type = MYSQL_TYPE_LONG_BLOB;
        b[2].buffer = buffer.data();
        b[2].length = &length;
        FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (!f)
            die("open", "source");
        // A short last read is stored with its real length, and a read of 0 bytes ends the loop,
        // so an empty source would insert no rows.
        while ((length = static_cast<unsigned long>(std::fread(buffer.data(), 1, Chunk, f))) > 0) {
            b[2].buffer_length = length;
            if (api.stmtBindParam(st, b) || api.stmtExecute(st))
                die("insert", api.stmtError(st));
            ++part;
        }
        std::fclose(f);
        api.stmtClose(st);
        query("COMMIT");
    }

    // Fetches the parts 0 to parts - 1 with one SELECT each and writes them in that order, which
    // is what puts the file together again. The caller must know the number of parts.
    void download(const QString &path, long long fid, long long parts)
    {
        query("START TRANSACTION");
        MYSQL_STMT *st = api.stmtInit(mysql);
        const char *sql = "SELECT fdata FROM file_data WHERE fid=? AND part_no=?";
        if (api.stmtPrepare(st, sql, static_cast<unsigned long>(std::strlen(sql))))
            die("prepare", api.stmtError(st));
        long long part = 0;
        MYSQL_BIND p[2]{};
        p[0].buffer_type = MYSQL_TYPE_LONGLONG;
        p[0].buffer = &fid;
        p[1].buffer_type = MYSQL_TYPE_LONGLONG;
        p[1].buffer = &part;
        std::vector<char> buffer(Chunk);
        unsigned long length = 0;
        MYSQL_BIND r[1]{};
        r[0].buffer_type = MYSQL_TYPE_LONG_BLOB;
        r[0].buffer = buffer.data();
        // Room for one chunk: a stored part must not be larger than Chunk.
        r[0].buffer_length = Chunk;
        r[0].length = &length;
        FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!f)
            die("open", "target");
        for (part = 0; part < parts; ++part) {
            // Any fetch status but 0 ends the run, so a missing row or a truncated chunk counts as
            // a failure too.
            if (api.stmtBindParam(st, p) || api.stmtExecute(st) || api.stmtBindResult(st, r) || api.stmtFetch(st) != 0)
                die("select", api.stmtError(st));
            std::fwrite(buffer.data(), 1, length, f);
            // The result has to be released before the same statement is executed for the next
            // part.
            api.stmtFreeResult(st);
        }
        std::fclose(f);
        api.stmtClose(st);
        query("COMMIT");
    }

    TMariaDbApi api;
    MYSQL *mysql = nullptr;
};

// Sorts its own copy, so the caller's order stays. Of 3 values it returns the second smallest, of
// 4 the third (index 2), not the mean of the middle pair. The vector must not be empty, which main
// ensures with at least one round.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// Creates the source file once, then in each round moves it up and down through the store and
// again through the floor, checking the results outside the timed parts. The floor comes second
// because it needs the fid of the row the store has published.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const LocalErp erp = LocalErp::fromEnvironment();
    const int port = erp.port;
    if (port <= 0)
        die("TK_TEST_ERP_PORT is not set (see bench/README.md)");
    // An unset, zero or non-numeric variable reads as 0 and gives 3 rounds; a negative one is
    // raised to 1.
    const int reps =
        std::max(1, qEnvironmentVariableIntValue("TK_BENCH_REPS") ? qEnvironmentVariableIntValue("TK_BENCH_REPS") : 3);
    QTemporaryDir dir;
    // Set before the store is created, so that data paths derived from this variable fall inside
    // the temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));

    TStoreSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.databaseName = QStringLiteral("software_lib");
    s.user = QStringLiteral("root");
    s.password = erp.password;
    s.charset = QStringLiteral("utf8");

    const QString source = dir.filePath(QStringLiteral("bench50.exe"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            die("cannot write the source file");
        QByteArray block(int(Chunk), Qt::Uninitialized);
        // A fixed seed gives the same content on every run, and the varied bytes leave little for
        // compression to gain. The top byte of x is used, as the low bits repeat soonest.
        quint32 x = 12345;
        for (qint64 done = 0; done < FileSize; done += block.size()) {
            for (char &c : block) {
                x = x * 1664525u + 1013904223u;
                c = char(x >> 24);
            }
            f.write(block);
        }
    }

    TFileSerevrManager manager(s);
    QString error;
    std::vector<double> up, down, floorUp, floorDown;
    long upMem = 0, downMem = 0, floorUpMem = 0, floorDownMem = 0;
    for (int i = 0; i < reps; ++i) {
        // The store takes only a newer version than the listed one: each round publishes anew.
        Floor(s).query("UPDATE files SET fversion='' WHERE fname='bench50.exe' AND target_os='BENCH'");
        Measure m = measure([&] {
            if (!manager.UploadFile(source, QStringLiteral("BENCH"), QStringLiteral("v"), QString(), QString(), error))
                die("upload:", error.toUtf8().constData());
        });
        up.push_back(m.seconds);
        // Memory is reported as the highest of all rounds, while time is reported as the median.
        upMem = std::max(upMem, m.extraBytes);
        // The download keeps the name bench50.exe but gets its own folder, so it cannot overwrite
        // the source it is compared with.
        const QString target = dir.filePath(QStringLiteral("down/bench50.exe"));
        QDir().mkpath(dir.filePath(QStringLiteral("down")));
        m = measure([&] {
            if (!manager.DownloadFile(target, QStringLiteral("BENCH"), error))
                die("download:", error.toUtf8().constData());
        });
        down.push_back(m.seconds);
        downMem = std::max(downMem, m.extraBytes);
        QFile a(source), b(target);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            die("the downloaded file differs from the source");

        // A new connection for each round, opened outside measure, so connecting is not part of
        // the floor's times.
        Floor floor(s);
        long long fid = 0;
        // The store's row serves the floor too: same table, same chunks.
        floor.query("SELECT fid FROM files WHERE fname='bench50.exe' AND target_os='BENCH'");
        {
            using StoreResult = MYSQL_RES *(*)(MYSQL *);
            using FetchRow = MYSQL_ROW (*)(MYSQL_RES *);
            // Looked up by name in the client library; nothing checks the casts, so the types
            // above must match the C functions.
            auto store = reinterpret_cast<StoreResult>(TMySQLLibLoader::resolve("mysql_store_result"));
            auto fetch = reinterpret_cast<FetchRow>(TMySQLLibLoader::resolve("mysql_fetch_row"));
            MYSQL_RES *res = store(floor.mysql);
            MYSQL_ROW row = fetch(res);
            // The row's memory belongs to the result, so the number is read before the result is
            // freed.
            fid = std::atoll(row[0]);
            floor.api.freeResult(res);
        }
        // This deletes the parts the store wrote and inserts the floor's own, so the download
        // below reads back what the floor uploaded.
        m = measure([&] { floor.upload(source, fid); });
        floorUp.push_back(m.seconds);
        floorUpMem = std::max(floorUpMem, m.extraBytes);
        const QString floorTarget = dir.filePath(QStringLiteral("floor.bin"));
        m = measure([&] { floor.download(floorTarget, fid, FileSize / Chunk); });
        floorDown.push_back(m.seconds);
        floorDownMem = std::max(floorDownMem, m.extraBytes);
        // Only the size is compared here, not the content as for the store's download.
        QFile c(floorTarget);
        if (!c.open(QIODevice::ReadOnly) || c.size() != FileSize)
            die("the floor's download is incomplete");
    }
    // The file size in MiB, 50, divided by the median seconds gives the rate: 2 s makes 25.0
    // MiB/s.
    const double mib = double(FileSize) / 1048576.0;
    std::printf("%-28s %10s %12s %16s\n", "50 MiB, median of runs", "seconds", "MiB/s", "peak RSS +KiB");
    std::printf("%-28s %10.3f %12.1f %16ld\n", "store upload", median(up), mib / median(up), upMem / 1024);
    std::printf("%-28s %10.3f %12.1f %16ld\n", "floor upload (C API)", median(floorUp), mib / median(floorUp),
                floorUpMem / 1024);
    std::printf("%-28s %10.3f %12.1f %16ld\n", "store download", median(down), mib / median(down), downMem / 1024);
    std::printf("%-28s %10.3f %12.1f %16ld\n", "floor download (C API)", median(floorDown), mib / median(floorDown),
                floorDownMem / 1024);
    // Both sides move the same bytes, so the ratio of throughputs is the inverse ratio of times:
    // floor 1 s and store 2 s print 50 %.
    std::printf("store / floor throughput: upload %.0f %%, download %.0f %% (%d runs)\n",
                100.0 * median(floorUp) / median(up), 100.0 * median(floorDown) / median(down), reps);
    return 0;
}
