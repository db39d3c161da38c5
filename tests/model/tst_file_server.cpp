/*
 * Drives uploads, downloads and the version list of TFileSerevrManager against a real MySQL
 * database, and reads the result back over separate direct connections, so the manager's own
 * report of success is not what counts. Both tables are emptied before each test and each data
 * row, and a test then builds the stored state it needs. The progress callbacks double as timing
 * points: a test counts the events and, at a chosen one, kills a session, stalls a proxy, removes
 * the source file or blocks the transfer. Tests of the background list set short intervals and
 * poll the manager's counters instead of assuming when its worker runs.
 */
#include "tests/support/stalling_proxy.h"
#include "tests/support/test_erp.h"

#include "model/file_server.h"

#include "database/mysql_lib_loader.h"

#include "base/config_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>

// The software-library store against the test ERP's software_lib: transfers with their exact
// progress, round trips, incomplete and oversized stored files, interrupted transfers, servers that
// stop answering, the background list and its cap, and a worker that outlives a stopped server.
class TestFileServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once before the first test, and init() before each test function
    // and, where there is a _data function, before each of its rows. A row therefore cannot rely
    // on what an earlier row stored.
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void emptyFileUploadsWithoutChunks();
    void reuploadKeepsRowAndReplacesChunks();
    void uploadRefusesAVersionNotNewer_data();
    void uploadRefusesAVersionNotNewer();
    void simultaneousUploadsNeverDowngrade_data();
    void simultaneousUploadsNeverDowngrade();
    void missingUploadFile();
    void uploadFileVanishes();
    void unwritableTarget_data();
    void unwritableTarget();
    void incompleteDownload_data();
    void incompleteDownload();
    void failedDownloadKeepsExistingFile();
    void interruptedUpload_data();
    void interruptedUpload();
    void interruptedDownload();
    void downloadRefusesMoreChunksThanAllowed();
    void downloadCheckedBeforeItIsPlaced();
    void transfersEndWhenTheServerStopsAnswering_data();
    void transfersEndWhenTheServerStopsAnswering();
    void downloadEndsInTimeOrWhenCancelled_data();
    void downloadEndsInTimeOrWhenCancelled();
    void serverDown();
    void fileVersion_data();
    void fileVersion();
    void fileVersionBeforeFirstRefresh();
    void listFollowsRefreshInterval();
    void listIsCapped();
    void stopDoesNotWaitForSilentServer();
    void stopCutsAWorkerWaitingForItsServer();
    void workerSurvivesServerRestart();
    void libraryOutlivesOtherLoaders();

private:
    // The port is a parameter so that a test can put a proxy, a silent listener or a private
    // server in front of the manager, while the other settings stay those of the test database.
    static TStoreSettings storeSettings(int port = TestErp::databasePort());
    static QByteArray content(qint64 size, int seed);
    QString writeFile(const QString &name, const QByteArray &bytes);
    static QList<int> uploadProgress(qint64 size);
    static QList<QVariantList> storeState();
    static qint64 sessionOfUpload();
    static void waitForRefresh(const TFileSerevrManager &manager);
    // The progress list may be null; otherwise it must outlive the call, since the callback
    // appends to it through the pointer.
    bool upload(TFileSerevrManager &manager, const QString &path, const QString &version, QString &error,
                QList<int> *progress = nullptr);

    // One folder for the whole run, unlike the tables, which init() empties. A file written under
    // a name used before replaces the earlier one, and several tests count on that to change a
    // source file in place.
    QTemporaryDir m_dir;
};

namespace {
const QString Os = QStringLiteral("WIN32");
// Sizes in the tests are built from the store's own chunk size, so that they keep falling just on,
// below or above a chunk boundary if that size changes.
constexpr qint64 Chunk = TFileSerevrManager::ChunkSize;
} // namespace

// The connect time-out is short because some tests meet servers that never greet. Tests that
// depend on a particular time-out change the returned copy before they construct the manager, as
// with the 2 seconds of the stall test.
TStoreSettings TestFileServer::storeSettings(int port)
{
    TStoreSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.databaseName = QStringLiteral("software_lib");
    s.user = QStringLiteral("root");
    s.password = TestErp::settings().SoftwareLibPassword;
    s.charset = QStringLiteral("utf8");
    s.connectTimeoutSeconds = 2;
    s.readWriteTimeoutSeconds = 30;
    return s;
}

// Makes repeatable bytes from a seed with a xorshift generator: the same size and seed give the
// same content, and another seed gives other content, so a chunk left from an earlier build or put
// in the wrong place shows up in a comparison.
QByteArray TestFileServer::content(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A xorshift state of zero would stay zero for good. The seeds used here lie between 0 and
    // 999, so the sum is at most 2463534242 + 999 * 7919 = 2471445323: it neither wraps round in
    // 32 bits nor becomes zero.
    quint32 x = 2463534242u + quint32(seed) * 7919u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// Replaces an existing file of that name. The name may contain a subfolder, but the folder must
// exist already. The data is flushed when the QFile is destroyed on return, so the caller can hand
// the path to an upload at once.
QString TestFileServer::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // Failure is thrown, because QVERIFY expands to a return without a value, which does not
    // compile in a function that returns one.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test file");
    return path;
}

// 0, 1, 2, one value per chunk from the bytes already sent, -1.
QList<int> TestFileServer::uploadProgress(qint64 size)
{
    // For three full chunks the list is 0, 1, 2, 2, 34, 67, -1: the chunks start at 0, 1/3 and 2/3
    // of the file, giving 2 + 0, 2 + 32 and 2 + 65. The value 2 thus comes twice for a file that
    // isn't empty, and tests that react to it must allow for that. An empty file skips the loop
    // and gives 0, 1, 2, -1.
    QList<int> expected{0, 1, 2};
    for (qint64 position = 0; position < size; position += Chunk)
        expected << 2 + int(double(position) / double(size) * 98);
    expected << -1;
    return expected;
}

// A snapshot for comparing the library before and after a failed transfer: the rows of files, then
// those of file_data, in one list. The chunks are represented by length and MD5, so changed
// content is noticed without holding the data. Both queries are ordered, because the lists are
// compared position by position.
QList<QVariantList> TestFileServer::storeState()
{
    TestErp::Direct db(QStringLiteral("software_lib"));
    QList<QVariantList> state =
        db.rows(QStringLiteral("SELECT fid, fname, target_os, fversion, app_title, fnote FROM files ORDER BY fid"));
    state << db.rows(
        QStringLiteral("SELECT fid, part_no, LENGTH(fdata), MD5(fdata) FROM file_data ORDER BY fid, part_no"));
    return state;
}

// The session of the transfer that holds a write transaction in software_lib.
qint64 TestFileServer::sessionOfUpload()
{
    // A transfer is found by its open transaction: innodb_trx lists the running ones, and the join
    // keeps those of sessions on software_lib. This works only between an upload's first write and
    // its end; a download has to be found another way, as interruptedDownload does. The asking
    // connection is excluded so that it can never be told to kill itself.
    return TestErp::Direct()
        .scalar(QStringLiteral("SELECT t.trx_mysql_thread_id FROM information_schema.innodb_trx t "
                               "JOIN information_schema.processlist p ON p.id = t.trx_mysql_thread_id "
                               "WHERE p.db = 'software_lib' AND p.id <> CONNECTION_ID()"))
        .toLongLong();
}

// Returns once the background list has been loaded for the first time; until then GetFileVersion
// has nothing to look in. It throws after 10 seconds because a failed QVERIFY in a helper would
// return only from the helper and let the calling test run on.
void TestFileServer::waitForRefresh(const TFileSerevrManager &manager)
{
    QElapsedTimer t;
    t.start();
    while (manager.refreshCount() < 1 && t.elapsed() < 10000)
        QTest::qWait(20);
    if (manager.refreshCount() < 1)
        throw std::runtime_error("the store's list was never loaded");
}

// Uploads with a fixed platform, title and empty note, for tests in which only the file, the
// version and the outcome matter.
bool TestFileServer::upload(TFileSerevrManager &manager, const QString &path, const QString &version, QString &error,
                            QList<int> *progress)
{
    return manager.UploadFile(path, Os, version, QStringLiteral("筒芯管家"), QString(), error, [progress](int p) {
        if (progress)
            *progress << p;
    });
}

void TestFileServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestErp::Direct(QStringLiteral("software_lib")).exec(QStringLiteral("SELECT 1 FROM files LIMIT 1"));
}

// Keeps the tests independent of one another. It goes through a direct connection, so it works
// whatever state the last test left its manager in.
void TestFileServer::init()
{
    TestErp::Direct db(QStringLiteral("software_lib"));
    db.exec(QStringLiteral("DELETE FROM file_data"));
    db.exec(QStringLiteral("DELETE FROM files"));
}

// With n chunks the download reports i * 100 / (n + 1), rounded down, for i from 0 to n + 1, and
// then -1. Two chunks give 0, 33, 66, 100, -1: the start, the chunk count known, and one step
// after each chunk.
void TestFileServer::roundTrip_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<qint64>>("chunks");
    QTest::addColumn<QList<int>>("downloadProgress");

    QTest::newRow("1 byte") << qint64(1) << "tube.exe" << QList<qint64>{1} << QList<int>{0, 50, 100, -1};
    QTest::newRow("exactly one chunk") << Chunk << "tube.exe" << QList<qint64>{Chunk} << QList<int>{0, 50, 100, -1};
    // The smallest file that needs a second chunk: the last chunk holds a single byte, and no
    // empty one may follow it.
    QTest::newRow("one byte over") << Chunk + 1 << "tube.exe" << QList<qint64>{Chunk, 1}
                                   << QList<int>{0, 33, 66, 100, -1};
    QTest::newRow("three chunks") << 2 * Chunk + 1000 << "tube.exe" << QList<qint64>{Chunk, Chunk, 1000}
                                  << QList<int>{0, 25, 50, 75, 100, -1};
    QTest::newRow("spaces") << qint64(5000) << "my tube keeper.exe" << QList<qint64>{5000}
                            << QList<int>{0, 50, 100, -1};
    // Quotes in a name would break a statement put together as text; the name has to reach the
    // database as data and come back unchanged.
    QTest::newRow("quotes") << qint64(5000) << "it's \"new\".exe" << QList<qint64>{5000} << QList<int>{0, 50, 100, -1};
    // The last character of the name lies outside the Basic Multilingual Plane: four bytes in
    // UTF-8 and a surrogate pair in a QString. The row must be found under it by the direct query
    // as well as by the download.
    QTest::newRow("chinese, 4-byte character")
        << qint64(5000) << "筒芯管家𠀀.exe" << QList<qint64>{5000} << QList<int>{0, 50, 100, -1};
}

// Checks the upload twice, first by looking at the stored rows directly and then by downloading. A
// mistake that upload and download make in the same way, such as numbering the chunks from 1,
// would pass the second check but not the first.
void TestFileServer::roundTrip()
{
    QFETCH(qint64, size);
    QFETCH(QString, name);
    QFETCH(QList<qint64>, chunks);
    QFETCH(QList<int>, downloadProgress);
    const QByteArray bytes = content(size, int(size % 1000));
    const QString source = writeFile(name, bytes);
    TFileSerevrManager manager(storeSettings());

    QList<int> progress;
    // Filled beforehand, so that the check for an empty text after success proves that the upload
    // clears the message of an earlier failure.
    QString error = QStringLiteral("stale");
    QVERIFY2(upload(manager, source, QStringLiteral("2023-04-08 09:46:56"), error, &progress), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(progress, uploadProgress(size));

    TestErp::Direct db(QStringLiteral("software_lib"));
    const QList<QVariantList> row = db.rows(
        QStringLiteral("SELECT fid, fversion, app_title FROM files WHERE fname = ? AND target_os = ?"), {name, Os});
    QCOMPARE(row.size(), 1);
    QCOMPARE(row[0][1].toString(), QStringLiteral("2023-04-08 09:46:56"));
    QCOMPARE(row[0][2].toString(), QStringLiteral("筒芯管家"));
    QList<qint64> stored;
    for (const QVariantList &r : db.rows(QStringLiteral("SELECT part_no, LENGTH(fdata) FROM file_data WHERE fid = ? "
                                                        "ORDER BY part_no"),
                                         {row[0][0]})) {
        // Compared before the length is appended, so stored.size() is the index expected next:
        // part numbers must run 0, 1, 2 without a gap.
        QCOMPARE(r[0].toLongLong(), stored.size());
        stored << r[1].toLongLong();
    }
    QCOMPARE(stored, chunks);

    // Downloaded under the same bare name into another folder.
    QTemporaryDir target;
    const QString downloaded = target.filePath(name);
    // The list still holds the values of the upload, and the callback below only appends.
    progress.clear();
    QVERIFY2(manager.DownloadFile(downloaded, Os, error, [&](int p) { progress << p; }), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(progress, downloadProgress);
    QFile f(downloaded);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == bytes);
    // Hidden files are listed too, so a temporary file left beside the finished download would
    // fail the comparison.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

// An empty file gets its row in files but none in file_data, and progress goes from 2 straight to
// -1. For a download, a row without chunks counts as an error; see the row "no chunks" of
// incompleteDownload_data.
void TestFileServer::emptyFileUploadsWithoutChunks()
{
    const QString source = writeFile(QStringLiteral("empty.exe"), {});
    TFileSerevrManager manager(storeSettings());
    QList<int> progress;
    QString error;
    QVERIFY2(upload(manager, source, QStringLiteral("v0"), error, &progress), qPrintable(error));
    QCOMPARE(progress, (QList<int>{0, 1, 2, -1}));
    TestErp::Direct db(QStringLiteral("software_lib"));
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE fname = 'empty.exe'")).toInt(), 1);
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM file_data")).toInt(), 0);
}

// A second upload under the same name keeps the fid, the title and the note of the first and
// changes only the version and the chunks. The new file is much smaller than the old, half a chunk
// after three, so that old parts 1 and 2 would be noticed if they stayed behind. The version must
// also rise from v1 to v2, or the upload would be refused.
void TestFileServer::reuploadKeepsRowAndReplacesChunks()
{
    TFileSerevrManager manager(storeSettings());
    const QString source = writeFile(QStringLiteral("again.exe"), content(3 * Chunk, 1));
    QString error;
    QVERIFY2(
        manager.UploadFile(source, Os, QStringLiteral("v1"), QStringLiteral("第一"), QStringLiteral("note 1"), error),
        qPrintable(error));
    TestErp::Direct db(QStringLiteral("software_lib"));
    const QList<QVariantList> before = db.rows(QStringLiteral("SELECT fid, app_title, fnote FROM files"));

    const QByteArray smaller = content(Chunk / 2, 2);
    // Overwrites the file at the path that source already names, so the second upload reads the
    // new content.
    writeFile(QStringLiteral("again.exe"), smaller);
    QVERIFY2(
        manager.UploadFile(source, Os, QStringLiteral("v2"), QStringLiteral("第二"), QStringLiteral("note 2"), error),
        qPrintable(error));
    const QList<QVariantList> after = db.rows(QStringLiteral("SELECT fid, app_title, fnote, fversion FROM files"));
    QCOMPARE(after.size(), 1);
    // The first three columns are fid, app_title and fnote; "第二" and "note 2" must not have been
    // taken over.
    QCOMPARE(after[0].mid(0, 3), before[0]);
    QCOMPARE(after[0][3].toString(), QStringLiteral("v2"));
    // There is deliberately no WHERE here: the whole table must consist of this one chunk, so
    // orphaned chunks of another fid would be found as well.
    QCOMPARE(db.rows(QStringLiteral("SELECT part_no, LENGTH(fdata) FROM file_data")),
             (QList<QVariantList>{{0, Chunk / 2}}));

    // The stored rows show the right length only; the download shows that the bytes are those of
    // the second build.
    QTemporaryDir target;
    QVERIFY2(manager.DownloadFile(target.filePath(QStringLiteral("again.exe")), Os, error), qPrintable(error));
    QFile f(target.filePath(QStringLiteral("again.exe")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == smaller);
}

// Installations take only a newer stamp than their own: the store never lists an older build over a
// newer one, nor the same one again; what was published stays as it was.
void TestFileServer::uploadRefusesAVersionNotNewer_data()
{
    // In the row "text order" the listed 2023-4-9 is the earlier date but the greater text: the
    // first five characters are equal, and then '4' sorts after '0'. The upload of 2023-04-10 is
    // therefore refused.
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("refusal"); // empty: published
    QTest::newRow("newer") << "2023-04-08 09:46:56"
                           << "2023-04-09 08:00:00" << QString();
    QTest::newRow("older") << "2023-04-09 08:00:00"
                           << "2023-04-08 09:46:56"
                           << QStringLiteral(
                                  "软件库中已发布的版本 2023-04-09 08:00:00 比要上传的版本 2023-04-08 09:46:56 "
                                  "新，不能上传较旧的版本");
    QTest::newRow("the same") << "2023-04-08 09:46:56"
                              << "2023-04-08 09:46:56"
                              << QStringLiteral("软件库中已经发布了版本 2023-04-08 09:46:56，无需再上传");
    // Compared as text, as installations compare them.
    QTest::newRow("text order") << "2023-4-9 00:00:00"
                                << "2023-04-10 00:00:00"
                                << QStringLiteral("软件库中已发布的版本 2023-4-9 00:00:00 比要上传的版本 "
                                                  "2023-04-10 00:00:00 新，不能上传较旧的版本");
}

// Publishes the listed version first and then tries the other one under the same file name. The
// two builds differ in size and seed, so a refused upload that had touched the chunks would change
// the snapshot.
void TestFileServer::uploadRefusesAVersionNotNewer()
{
    QFETCH(QString, listed);
    QFETCH(QString, version);
    QFETCH(QString, refusal);
    TFileSerevrManager manager(storeSettings());
    QString error;
    QVERIFY2(upload(manager, writeFile(QStringLiteral("tube.exe"), content(Chunk + 10, 20)), listed, error),
             qPrintable(error));
    const QList<QVariantList> before = storeState();

    QList<int> progress;
    const bool ok = upload(manager, writeFile(QStringLiteral("tube.exe"), content(10, 21)), version, error, &progress);
    QCOMPARE(ok, refusal.isEmpty());
    QCOMPARE(error, refusal);
    if (ok) {
        // An unfiltered query is enough, since init() left the tables empty and both uploads share
        // one row.
        QCOMPARE(TestErp::Direct(QStringLiteral("software_lib")).scalar(QStringLiteral("SELECT fversion FROM files")),
                 QVariant(version));
    } else {
        QCOMPARE(progress, (QList<int>{0, 1})); // refused before any chunk was touched
        QCOMPARE(storeState(), before);
    }
}

// Two administrators publish at the same moment: the second upload waits for the first one's
// transaction and then decides on what it wrote, so the library never ends with the older build.
void TestFileServer::simultaneousUploadsNeverDowngrade_data()
{
    // The second upload always starts last and finishes last. Whether it may publish must depend
    // on what the first has written, not on the version listed when it began: in "older after
    // newer" its 04-09 is newer than the 04-08 listed at the start and is still refused.
    QTest::addColumn<QString>("listed"); // before both; empty: the file is new
    QTest::addColumn<QString>("first");  // holds its transaction open until the second is under way
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("secondPublished");
    QTest::addColumn<QString>("final");
    QTest::newRow("older after newer") << "2023-04-08 00:00:00"
                                       << "2023-04-10 00:00:00"
                                       << "2023-04-09 00:00:00" << false << "2023-04-10 00:00:00";
    QTest::newRow("newer after older") << "2023-04-08 00:00:00"
                                       << "2023-04-09 00:00:00"
                                       << "2023-04-10 00:00:00" << true << "2023-04-10 00:00:00";
    QTest::newRow("the same twice") << "2023-04-08 00:00:00"
                                    << "2023-04-09 00:00:00"
                                    << "2023-04-09 00:00:00" << false << "2023-04-09 00:00:00";
    // No committed row exists for the second upload to wait on here, only the one in the first
    // upload's open transaction. It must wait all the same, and the test expects exactly one row
    // in the end.
    QTest::newRow("a new file, older after newer") << ""
                                                   << "2023-04-10 00:00:00"
                                                   << "2023-04-09 00:00:00" << false << "2023-04-10 00:00:00";
}

// Runs two uploads on threads of their own through one manager. The first is held in its progress
// callback with its transaction open, the second is started and must get no further than its first
// event, and then the first is let go. Both results are read after the threads have been joined.
void TestFileServer::simultaneousUploadsNeverDowngrade()
{
    QFETCH(QString, listed);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, secondPublished);
    QFETCH(QString, final);
    TFileSerevrManager manager(storeSettings());
    QString error;
    if (!listed.isEmpty())
        QVERIFY2(upload(manager, writeFile(QStringLiteral("race.exe"), content(100, 30)), listed, error),
                 qPrintable(error));
    // The store identifies a program by its bare file name and platform, so two builds of race.exe
    // need two folders on disk to be rivals for the same row.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("first"))));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("second"))));
    // Different seeds and lengths make it possible to tell at the end which build the stored
    // chunks belong to.
    const QByteArray firstBytes = content(Chunk + 1, 31);
    const QByteArray secondBytes = content(Chunk + 2, 32);
    const QString firstFile = writeFile(QStringLiteral("first/race.exe"), firstBytes);
    const QString secondFile = writeFile(QStringLiteral("second/race.exe"), secondBytes);

    // The first upload stops after its version is written (progress 2) until it is released.
    QSemaphore firstHolds, releaseFirst;
    bool firstOk = false, secondOk = false;
    QString firstError, secondError;
    QList<int> secondProgress;
    std::thread firstUpload([&] {
        bool held = false;
        firstOk = manager.UploadFile(firstFile, Os, first, QString(), QString(), firstError, [&](int p) {
            // The value 2 is reported a second time for the first chunk. Without the flag the
            // callback would stop there again, waiting for a release that comes only when the
            // guard runs, while the test waits in join() before that: neither would go on.
            if (p == 2 && !std::exchange(held, true)) {
                firstHolds.release();
                releaseFirst.acquire();
            }
        });
        // Called as the last step on each thread the tests start for a transfer, after the
        // transfer has returned.
        TFileSerevrManager::releaseThread();
    });
    // A failed check returns from the test, and destroying a std::thread that is still joinable
    // ends the program. The guard releases the semaphore first, because the thread may be blocked
    // in its callback and could not be joined otherwise. On the normal path the thread is already
    // joined and the extra release has no effect.
    const auto joinFirst = qScopeGuard([&] {
        releaseFirst.release();
        if (firstUpload.joinable())
            firstUpload.join();
    });
    // Bounded, so that a first upload that fails before it reports 2 makes the test fail instead
    // of hang. From here on its transaction is open.
    QVERIFY(firstHolds.tryAcquire(1, 30000));
    std::thread secondUpload([&] {
        secondOk = manager.UploadFile(secondFile, Os, second, QString(), QString(), secondError,
                                      [&](int p) { secondProgress << p; });
        TFileSerevrManager::releaseThread();
    });
    const auto joinSecond = qScopeGuard([&] {
        if (secondUpload.joinable())
            secondUpload.join();
    });
    // The second waits for the program's row while the first holds it.
    QTest::qWait(800);
    // Only the start has been reported: event 1 follows the writing of the files row, which the
    // second upload cannot do yet.
    QCOMPARE(secondProgress, QList<int>{0});
    releaseFirst.release();
    firstUpload.join();
    secondUpload.join();
    QVERIFY2(firstOk, qPrintable(firstError));
    QCOMPARE(secondOk, secondPublished);
    // The refusal has to name the version the first upload has just written, which shows that the
    // second one decided on current data.
    if (!secondPublished)
        QVERIFY2(secondError.contains(first) && secondError.contains(second), qPrintable(secondError));

    TestErp::Direct db(QStringLiteral("software_lib"));
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM files")).toInt(), 1);
    QCOMPARE(db.scalar(QStringLiteral("SELECT fversion FROM files")).toString(), final);
    // The chunks are those of the build listed.
    QTemporaryDir target;
    QVERIFY2(manager.DownloadFile(target.filePath(QStringLiteral("race.exe")), Os, error), qPrintable(error));
    QFile f(target.filePath(QStringLiteral("race.exe")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == (secondPublished ? secondBytes : firstBytes));
}

// A path that does not exist and a path that is a folder are treated alike. The refusal comes
// before the first progress value, and so before a connection is tried: serverDown sees a 0 even
// when nothing can be reached.
void TestFileServer::missingUploadFile()
{
    TFileSerevrManager manager(storeSettings());
    for (const QString &path : {m_dir.filePath(QStringLiteral("nothing.exe")), m_dir.path()}) {
        QList<int> progress;
        QString error;
        QVERIFY(!upload(manager, path, QStringLiteral("v1"), error, &progress));
        QCOMPARE(error, QStringLiteral("要上传的文件不存在"));
        QVERIFY(progress.isEmpty());
    }
    QCOMPARE(storeState(), QList<QVariantList>{});
}

// By the time the file is found missing, the files row has been written inside the transaction.
// The empty state at the end shows that this write was rolled back and no version without data was
// published.
void TestFileServer::uploadFileVanishes()
{
    TFileSerevrManager manager(storeSettings());
    const QString source = writeFile(QStringLiteral("vanishing.exe"), content(1000, 3));
    QString error;
    // Gone after the existence check, before it is opened for reading.
    const bool ok = manager.UploadFile(source, Os, QStringLiteral("v1"), QString(), QString(), error, [&](int p) {
        if (p == 2)
            QFile::remove(source);
    });
    QVERIFY(!ok);
    QVERIFY2(error.contains(QStringLiteral("无法读取要上传的文件")), qPrintable(error));
    QCOMPARE(storeState(), QList<QVariantList>{});
}

void TestFileServer::unwritableTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("folder missing") << m_dir.filePath(QStringLiteral("no such folder/tube.exe"));
    // Nobody may create files in /proc, root neither (the tests may run as root).
    QTest::newRow("read-only folder") << QStringLiteral("/proc/tube.exe");
}

// The file is in the store, so the target is the only thing that can fail. The value -1 is
// reserved for success and must not appear.
void TestFileServer::unwritableTarget()
{
    QFETCH(QString, target);
    TFileSerevrManager manager(storeSettings());
    QString error;
    QVERIFY(upload(manager, writeFile(QStringLiteral("tube.exe"), content(1000, 4)), QStringLiteral("v1"), error));
    QList<int> progress;
    QVERIFY(!manager.DownloadFile(target, Os, error, [&](int p) { progress << p; }));
    QVERIFY2(error.contains(QStringLiteral("无法创建文件")), qPrintable(error));
    QVERIFY(!progress.contains(-1));
    QVERIFY(!QFileInfo::exists(target));
}

void TestFileServer::incompleteDownload_data()
{
    QTest::addColumn<QString>("damage"); // SQL run on the stored three-chunk file, fid as ?
    QTest::addColumn<QString>("name");   // the name asked for
    QTest::addColumn<QString>("expected");

    QTest::newRow("no row") << QString() << "other.exe"
                            << "软件库中没有文件 other.exe（WIN32）";
    // The part after '@' is the platform to ask for; incompleteDownload splits the two before it
    // calls the store.
    QTest::newRow("other platform") << QString() << "tube.exe@LINUX"
                                    << "软件库中没有文件 tube.exe（LINUX）";
    QTest::newRow("no chunks") << "DELETE FROM file_data WHERE fid = ?"
                               << "tube.exe"
                               << "没有数据";
    // Part numbers start at 0 and the messages count from 1. With part 1 of 0, 1 and 2 deleted,
    // the store counts two chunks, reads part 0 and finds nothing for part 1: "第 2 块（共 2 块）".
    QTest::newRow("gap") << "DELETE FROM file_data WHERE fid = ? AND part_no = 1"
                         << "tube.exe"
                         << "缺少第 2 块（共 2 块）";
    // The count says three chunks, the rows read are 0, 1 and none for 2.
    QTest::newRow("last chunk missing, count disagrees")
        << "UPDATE file_data SET part_no = 7 WHERE fid = ? AND part_no = 2"
        << "tube.exe"
        << "缺少第 3 块（共 3 块）";
    // Only the last chunk may be shorter than the chunk size. Cutting the middle one to 10 bytes
    // leaves the count and the numbering intact, so the length is the only sign of the damage.
    QTest::newRow("short middle chunk") << "UPDATE file_data SET fdata = LEFT(fdata, 10) WHERE fid = ? AND part_no = 1"
                                        << "tube.exe"
                                        << "第 2 块的长度为 10 字节";
}

// Stores a sound file of 2 * Chunk + 5 bytes, parts 0, 1 and 2 with 5 bytes in the last, damages
// it with SQL and expects the download to say what is wrong and leave the folder empty.
void TestFileServer::incompleteDownload()
{
    QFETCH(QString, damage);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    TFileSerevrManager manager(storeSettings());
    QString error;
    QVERIFY(
        upload(manager, writeFile(QStringLiteral("tube.exe"), content(2 * Chunk + 5, 5)), QStringLiteral("v1"), error));
    TestErp::Direct db(QStringLiteral("software_lib"));
    if (!damage.isEmpty())
        db.exec(damage, {db.scalar(QStringLiteral("SELECT fid FROM files"))});

    QString os = Os;
    if (name.contains(QLatin1Char('@'))) {
        // The platform has to be taken before name is shortened in the next statement:
        // "tube.exe@LINUX" gives "LINUX" and then "tube.exe". The other way round nothing would be
        // left after the '@'.
        os = name.section(QLatin1Char('@'), 1);
        name = name.section(QLatin1Char('@'), 0, 0);
    }
    QTemporaryDir target;
    QList<int> progress;
    QVERIFY(!manager.DownloadFile(target.filePath(name), os, error, [&](int p) { progress << p; }));
    QVERIFY2(error.contains(expected), qPrintable(error));
    QVERIFY(!progress.contains(-1));
    // Nothing left behind: no file at the target and no temporary file beside it.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
}

// The store is empty, so the download fails for want of a row. A file already at the target must
// come through with its content: a failed attempt may neither truncate nor remove it.
void TestFileServer::failedDownloadKeepsExistingFile()
{
    TFileSerevrManager manager(storeSettings());
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("kept.exe"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("earlier download");
    f.close();
    QString error;
    QVERIFY(!manager.DownloadFile(path, Os, error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("earlier download"));
}

void TestFileServer::interruptedUpload_data()
{
    QTest::addColumn<int>("killAt"); // index of the progress event at which the session is killed
    QTest::addColumn<bool>("storedBefore");

    // For three chunks the events are 0, 1, 2, 2, 34, 67, -1, counted from index 0. Index 1
    // follows the files row, index 2 the fid look-up, index 4 the first chunk and index 5 the
    // second.
    QTest::newRow("after the files row, new name") << 1 << false;
    QTest::newRow("after the files row, stored before") << 1 << true;
    QTest::newRow("after the fid look-up") << 2 << true;
    QTest::newRow("after the first chunk") << 4 << true;
    QTest::newRow("after the second chunk, new name") << 5 << false;
}

// Kills the upload's session from inside its own progress callback, so that it breaks at an exact
// point. Whatever had been written by then, the library must look as before: the old build
// complete, or nothing at all for a new name.
void TestFileServer::interruptedUpload()
{
    QFETCH(int, killAt);
    QFETCH(bool, storedBefore);
    TFileSerevrManager manager(storeSettings());
    const QString source = writeFile(QStringLiteral("killed.exe"), content(3 * Chunk, 6));
    QString error;
    if (storedBefore) {
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("old"))));
        // Lies in another folder but has the same bare name, so it is the earlier build of the
        // same row. Being v1, it does not make the store refuse v2 for its version.
        QVERIFY2(upload(manager, writeFile(QStringLiteral("old/killed.exe"), content(Chunk + 9, 7)),
                        QStringLiteral("v1"), error),
                 qPrintable(error));
    }
    const QList<QVariantList> before = storeState();

    int events = 0;
    qint64 killed = 0;
    const bool ok =
        manager.UploadFile(source, Os, QStringLiteral("v2"), QStringLiteral("t"), QString(), error, [&](int) {
            // The increment follows the comparison, so indexes count from 0 and the kill happens
            // once. The upload is waiting in this callback meanwhile, and notices the loss at its
            // next statement.
            if (events++ == killAt) {
                killed = sessionOfUpload();
                TestErp::Direct().exec(QStringLiteral("KILL CONNECTION %1").arg(killed));
            }
        });
    // Without this the test could pass on an upload that failed for some other reason, with no
    // session killed at all.
    QVERIFY(killed > 0);
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QCOMPARE(storeState(), before);
}

// Breaks the connection after the first of three chunks, when the temporary file is partly
// written, and expects neither it nor a target file to remain.
void TestFileServer::interruptedDownload()
{
    TFileSerevrManager manager(storeSettings());
    QString error;
    QVERIFY(upload(manager, writeFile(QStringLiteral("dl.exe"), content(3 * Chunk, 8)), QStringLiteral("v1"), error));
    QTemporaryDir target;
    int events = 0;
    const bool ok = manager.DownloadFile(target.filePath(QStringLiteral("dl.exe")), Os, error, [&](int) {
        // The third event, value 50 of 0, 25, 50, 75, 100: the chunk count is known and one chunk
        // has arrived. A download writes nothing, so its session isn't looked up by transaction;
        // instead each session on software_lib but the asking one is killed.
        if (events++ == 2) {
            TestErp::Direct direct;
            for (const QVariantList &r :
                 direct.rows(QStringLiteral("SELECT id FROM information_schema.processlist WHERE db = 'software_lib' "
                                            "AND id <> CONNECTION_ID()")))
                direct.exec(QStringLiteral("KILL CONNECTION %1").arg(r[0].toLongLong()));
        }
    });
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
}

void TestFileServer::downloadRefusesMoreChunksThanAllowed()
{
    // The second limit is the number of chunks a download may have; the first caps the list.
    // Uploads are not held to the chunk limit: the same manager stores 2 * Chunk + 1 bytes, three
    // chunks, and then refuses to fetch them.
    TFileSerevrManager manager(storeSettings(), {}, TFileServerLimits{10000, 2});
    QString error;
    QVERIFY(
        upload(manager, writeFile(QStringLiteral("big.exe"), content(2 * Chunk + 1, 11)), QStringLiteral("v1"), error));
    QTemporaryDir target;
    QList<int> progress;
    QVERIFY(
        !manager.DownloadFile(target.filePath(QStringLiteral("big.exe")), Os, error, [&](int p) { progress << p; }));
    QVERIFY2(error.contains(QStringLiteral("有 3 块，超过了允许的 2 块")), qPrintable(error));
    QCOMPARE(progress, QList<int>{0}); // refused before any chunk was read
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
}

// The check sees the complete temporary file and the listed version; what it refuses never reaches
// the target, and an earlier file there stays.
void TestFileServer::downloadCheckedBeforeItIsPlaced()
{
    // One download is refused by the check and the next is accepted, both over the same existing
    // file, so the two outcomes can be compared on one target.
    TFileSerevrManager manager(storeSettings());
    const QByteArray bytes = content(Chunk + 100, 12);
    QString error;
    QVERIFY(
        upload(manager, writeFile(QStringLiteral("checked.exe"), bytes), QStringLiteral("2023-04-09 08:00:00"), error));
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("checked.exe"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier download");
    earlier.close();

    QByteArray seen;
    QString seenVersion;
    QList<int> progress;
    // The check returns the reason for refusing, and that text becomes the error as it stands; an
    // empty text accepts the file. The content is read inside the check because the temporary file
    // no longer exists once the download has returned.
    const auto refuse = [&](const QString &temporaryPath, const QString &version) {
        QFile f(temporaryPath);
        if (f.open(QIODevice::ReadOnly))
            seen = f.readAll();
        seenVersion = version;
        return QStringLiteral("签名不符");
    };
    QVERIFY(!manager.DownloadFile(
        path, Os, error, [&](int p) { progress << p; }, refuse));
    QCOMPARE(error, QStringLiteral("签名不符"));
    QVERIFY(seen == bytes);
    QCOMPARE(seenVersion, QStringLiteral("2023-04-09 08:00:00"));
    QVERIFY(!progress.contains(-1));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("checked.exe")});
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier download"));
    earlier.close();

    // Accepted: in place, with the mode of a new file (not the temporary file's 0600).
    const mode_t mask = ::umask(022);
    // The result is kept in a variable, and verified only after the umask is restored: the mask
    // belongs to the whole process, and a failed QVERIFY here would leave the later tests with the
    // changed one.
    const bool ok =
        manager.DownloadFile(path, Os, error, {}, [](const QString &, const QString &) { return QString(); });
    ::umask(mask);
    QVERIFY2(ok, qPrintable(error));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QVERIFY(earlier.readAll() == bytes);
    // A new file under umask 022 gets 0666 less 022, that is 0644: readable by group and others
    // and writable by its owner. The 0600 of a temporary file lacks the two read rights.
    QCOMPARE(earlier.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner),
             QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner);
}

// A server that stops answering in the middle of a transfer: the transfer fails within the
// read/write time-out instead of waiting for ever, and leaves nothing behind.
void TestFileServer::transfersEndWhenTheServerStopsAnswering_data()
{
    // Indexes count from 0. A download of three chunks reports 0, 25, 50, 75, 100, -1, so index 1
    // means the count is known and index 3 that two chunks have arrived. For an upload, index 1
    // follows the files row and index 4 the first chunk.
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("stallAt"); // progress event at which the server stops answering
    QTest::newRow("download, before the first chunk") << true << 1;
    QTest::newRow("download, after the second chunk") << true << 3;
    QTest::newRow("upload, after the files row") << false << 1;
    QTest::newRow("upload, after the first chunk") << false << 4;
}

void TestFileServer::transfersEndWhenTheServerStopsAnswering()
{
    QFETCH(bool, download);
    QFETCH(int, stallAt);
    const QString source = writeFile(QStringLiteral("stalled.exe"), content(3 * Chunk, 13));
    // The file to download is stored over a direct connection, since the proxy is to stall the
    // transfer under test and not its preparation. For an upload the store stays empty, and so
    // does the snapshot taken next.
    if (download) {
        TFileSerevrManager direct(storeSettings());
        QString error;
        QVERIFY2(upload(direct, source, QStringLiteral("v1"), error), qPrintable(error));
    }
    const QList<QVariantList> before = storeState();
    TStallingProxy proxy(TestErp::databasePort());
    TStoreSettings settings = storeSettings(proxy.port());
    // Lowered from 30 seconds: this value decides how long the transfer hangs, and the time limits
    // checked below are set to match it.
    settings.readWriteTimeoutSeconds = 2;
    TFileSerevrManager manager(settings);
    QTemporaryDir target;
    int events = 0;
    const auto progress = [&](int) {
        if (events++ == stallAt)
            proxy.stall();
    };
    QElapsedTimer timer;
    timer.start();
    QString error;
    const bool ok = download
                        ? manager.DownloadFile(target.filePath(QStringLiteral("stalled.exe")), Os, error, progress)
                        : manager.UploadFile(source, Os, QStringLiteral("v2"), QString(), QString(), error, progress);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    // Shows that a command really met the stalled proxy and that the failure had no earlier cause.
    QVERIFY(proxy.stalledCommands() > 0);
    // The time-out, with room for the library's own retry of a timed-out read.
    QVERIFY2(elapsed >= 1500 && elapsed < 8000, qPrintable(QString::number(elapsed)));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
    // Nothing of a stalled upload is committed (its session ends with the proxy).
    QCOMPARE(storeState(), before);
}

// A server that answers just often enough never to run into a read time-out stretches a download
// without end: the download as a whole has a time limit. And the user may stop it at any moment.
void TestFileServer::downloadEndsInTimeOrWhenCancelled_data()
{
    QTest::addColumn<QString>("server"); // "trickles" or "silent", once the download has its count
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("cancelAfterMs"); // -1: never
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // In each row just one thing can end the download. Here it is the 3 second limit; in the other
    // two the limit is ten minutes, far beyond maxMs, and the cancellation comes after one second.
    QTest::newRow("trickling server, time limit")
        << "trickles" << 3000 << -1 << QStringLiteral("下载超过 3 秒仍未完成，已停止") << 2800 << 6000;
    QTest::newRow("trickling server, cancelled")
        << "trickles" << 600000 << 1000 << QStringLiteral("下载已取消") << 900 << 3000;
    QTest::newRow("silent server, cancelled")
        << "silent" << 600000 << 1000 << QStringLiteral("下载已取消") << 900 << 3000;
}

void TestFileServer::downloadEndsInTimeOrWhenCancelled()
{
    QFETCH(QString, server);
    QFETCH(int, limitMs);
    QFETCH(int, cancelAfterMs);
    QFETCH(QString, expected);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    {
        TFileSerevrManager direct(storeSettings());
        QString error;
        QVERIFY2(
            upload(direct, writeFile(QStringLiteral("slow.exe"), content(2 * Chunk, 14)), QStringLiteral("v1"), error),
            qPrintable(error));
    }
    // Held by pointer so that the guard below can destroy the proxy early, which breaks the
    // connection of a download that would not end by itself.
    auto proxy = std::make_unique<TStallingProxy>(TestErp::databasePort());
    TStoreSettings settings = storeSettings(proxy->port());
    settings.readWriteTimeoutSeconds = 20; // longer than every row may take
    TFileServerTiming timing;
    timing.downloadLimitMs = limitMs;
    TFileSerevrManager manager(settings, timing);
    QTemporaryDir target;
    TTransferCancel cancel;
    // Tells the test's loop that the thread is finished, so that it can wait with a limit; join()
    // has none. The download's result and error text are read after the join.
    std::atomic<bool> done{false};
    bool ok = true;
    QString error;
    QElapsedTimer timer;
    timer.start();
    // On a thread of its own, so that a download that never ends cannot hold the test: its server
    // is then taken away.
    std::thread download([&] {
        int events = 0;
        ok = manager.DownloadFile(
            target.filePath(QStringLiteral("slow.exe")), Os, error,
            [&](int) {
                // The increment comes first here, so this is the second event, the same point as
                // index 1 in the stall test.
                if (++events == 2) { // the chunk count is known; the chunks come slowly or never
                    if (server == QLatin1String("trickles"))
                        proxy->trickle(16, 100);
                    else
                        proxy->stall();
                }
            },
            {}, &cancel);
        TFileSerevrManager::releaseThread();
        done = true;
    });
    // Runs on every way out of the test. A download still under way loses its server first, so
    // that the join can return. It is declared after the variables the thread refers to, so they
    // are destroyed only after the thread has ended.
    const auto stop = qScopeGuard([&] {
        if (!done)
            proxy.reset();
        if (download.joinable())
            download.join();
    });
    // Waits at most ten seconds beyond the allowed maximum, so that a download that is merely slow
    // still gets its time measured and reported below. Cancelling is done from this thread while
    // the download runs on the other.
    while (!done && timer.elapsed() < maxMs + 10000) {
        if (cancelAfterMs >= 0 && timer.elapsed() >= cancelAfterMs && !cancel.cancelled())
            cancel.cancel();
        QTest::qWait(20);
    }
    const qint64 elapsed = timer.elapsed();
    // Must come before the join, which would otherwise wait without limit; on failure the guard
    // takes the server away.
    QVERIFY2(done, "the download did not end");
    download.join();
    QVERIFY(!ok);
    QCOMPARE(error, expected);
    QVERIFY2(elapsed >= minMs && elapsed < maxMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
}

void TestFileServer::serverDown()
{
    // A port on which nothing listens: taken and released again.
    int port;
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port, and the end of the block closes the listener,
        // so that a connection to it is refused at once.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    TFileSerevrManager manager(storeSettings(port));
    QString error;
    QList<int> progress;
    QVERIFY(!upload(manager, writeFile(QStringLiteral("down.exe"), content(10, 9)), QStringLiteral("v1"), error,
                    &progress));
    QVERIFY2(error.contains(QStringLiteral("无法连接软件库服务器 127.0.0.1:%1").arg(port)), qPrintable(error));
    // The message names host and port for the user, but the password from the same settings must
    // not slip into it.
    QVERIFY(!error.contains(storeSettings().password));
    // The start is reported before the connection is tried, so 0 is the only value here.
    QCOMPARE(progress, QList<int>{0});
    QTemporaryDir target;
    QVERIFY(!manager.DownloadFile(target.filePath(QStringLiteral("down.exe")), Os, error));
    QVERIFY2(error.contains(QStringLiteral("无法连接软件库服务器")), qPrintable(error));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
}

// An empty expected version means that nothing was found. A folder in front of the name is
// ignored, while the letter case of both name and platform has to match.
void TestFileServer::fileVersion_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bare name") << "tube_keeper.exe"
                               << "WIN32"
                               << "2023-04-08 09:46:57";
    QTest::newRow("full path") << "/opt/some dir/tube_keeper.exe"
                               << "WIN32"
                               << "2023-04-08 09:46:57";
    QTest::newRow("windows path") << QDir::toNativeSeparators(QStringLiteral("/x/tube_keeper.exe")) << "WIN32"
                                  << "2023-04-08 09:46:57";
    QTest::newRow("letter case of the name") << "Tube_Keeper.exe"
                                             << "WIN32"
                                             << "";
    QTest::newRow("letter case of the platform") << "tube_keeper.exe"
                                                 << "win32"
                                                 << "";
    QTest::newRow("other platform") << "tube_keeper.exe"
                                    << "LINUX"
                                    << "2023-01-01 00:00:00";
    QTest::newRow("not stored") << "other.exe"
                                << "WIN32"
                                << "";
    QTest::newRow("chinese") << "筒芯管家.exe"
                             << "WIN32"
                             << "2022-12-31 23:59:59";
}

void TestFileServer::fileVersion()
{
    QFETCH(QString, fileName);
    QFETCH(QString, os);
    QFETCH(QString, expected);
    TestErp::Direct db(QStringLiteral("software_lib"));
    // More rows than the list's first 100 places, so it has to grow.
    for (int i = 0; i < 150; ++i)
        db.exec(QStringLiteral("INSERT INTO files(fname, target_os, fversion) VALUES(?, 'WIN32', 'x')"),
                {QStringLiteral("filler%1.exe").arg(i)});
    // Rows in files are enough, as the list needs no chunks. They are inserted before the manager
    // exists, so its first refresh already contains them.
    db.exec(QStringLiteral("INSERT INTO files(fname, target_os, fversion) VALUES"
                           "('tube_keeper.exe', 'WIN32', '2023-04-08 09:46:57'),"
                           "('tube_keeper.exe', 'LINUX', '2023-01-01 00:00:00'),"
                           "('筒芯管家.exe', 'WIN32', '2022-12-31 23:59:59')"));
    TFileSerevrManager manager(storeSettings());
    waitForRefresh(manager);
    QCOMPARE(manager.GetFileVersion(fileName, os), expected);
    // The last of the 150 fillers lies beyond the first 100 places; finding it shows that entries
    // were kept when the list grew.
    QCOMPARE(manager.GetFileVersion(QStringLiteral("filler149.exe"), Os), QStringLiteral("x"));
}

void TestFileServer::fileVersionBeforeFirstRefresh()
{
    // The entry exists in the real store, but the manager is pointed at another port. An empty
    // answer therefore means that no list has been loaded, which the refresh count confirms.
    TestErp::Direct(QStringLiteral("software_lib"))
        .exec(QStringLiteral("INSERT INTO files(fname, target_os, fversion) VALUES('a.exe', 'WIN32', 'v1')"));
    // A server that never answers keeps the worker in its first refresh.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TFileSerevrManager manager(storeSettings(silent.serverPort()));
    QCOMPARE(manager.GetFileVersion(QStringLiteral("a.exe"), Os), QString());
    QCOMPARE(manager.refreshCount(), 0);
}

void TestFileServer::listFollowsRefreshInterval()
{
    TestErp::Direct db(QStringLiteral("software_lib"));
    db.exec(QStringLiteral("INSERT INTO files(fname, target_os, fversion) VALUES('a.exe', 'WIN32', 'v1')"));
    TFileSerevrManager slow(storeSettings()); // every 60 s
    // The first value is the time in milliseconds between refreshes, the second the pause before a
    // new attempt after a failure.
    TFileSerevrManager fast(storeSettings(), TFileServerTiming{300, 100});
    waitForRefresh(slow);
    waitForRefresh(fast);
    QCOMPARE(slow.GetFileVersion(QStringLiteral("a.exe"), Os), QStringLiteral("v1"));
    db.exec(QStringLiteral("UPDATE files SET fversion = 'v2'"));
    QTRY_COMPARE_WITH_TIMEOUT(fast.GetFileVersion(QStringLiteral("a.exe"), Os), QStringLiteral("v2"), 5000);
    // The answer comes from the list in memory and not from a query: with the database already at
    // v2, the slow manager goes on giving v1 until its next refresh. The refresh count of 1
    // confirms that it has loaded only once.
    QCOMPARE(slow.GetFileVersion(QStringLiteral("a.exe"), Os), QStringLiteral("v1"));
    QCOMPARE(slow.refreshCount(), 1);
    QCOMPARE(slow.failedRefreshCount(), 0);
}

// 150 rows against a cap of 120: the surplus is left out and the refresh still succeeds. Which
// names are missing isn't checked, only how many are found.
void TestFileServer::listIsCapped()
{
    TestErp::Direct db(QStringLiteral("software_lib"));
    for (int i = 0; i < 150; ++i)
        db.exec(QStringLiteral("INSERT INTO files(fname, target_os, fversion) VALUES(?, 'WIN32', 'x')"),
                {QStringLiteral("filler%1.exe").arg(i)});
    TFileSerevrManager manager(storeSettings(), {}, TFileServerLimits{120, 512});
    waitForRefresh(manager);
    int listed = 0;
    for (int i = 0; i < 150; ++i)
        listed += manager.GetFileVersion(QStringLiteral("filler%1.exe").arg(i), Os).isEmpty() ? 0 : 1;
    QCOMPARE(listed, 120);
}

void TestFileServer::stopDoesNotWaitForSilentServer()
{
    QTcpServer silent; // accepts connections (the kernel does) but never greets
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TStoreSettings settings = storeSettings(silent.serverPort());
    // Longer than the helper's ten seconds: the stop must not wait for it.
    settings.connectTimeoutSeconds = 20;
    QElapsedTimer t;
    {
        // The third timing value is how long, in milliseconds, stopping may wait for the worker: 1
        // second here. The pause that follows gives the worker time to get stuck in its connection
        // attempt.
        TFileSerevrManager manager(settings, TFileServerTiming{60000, 100, 1000});
        QTest::qWait(300);
        // Started just before the block ends, so that the time measured is that of the manager's
        // destructor: up to 1 second of waiting, with room to spare under the 2.5 allowed.
        t.start();
    }
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
}

// A server that answers the handshake and then never again: the worker waits in its query (up to
// the read time-out) until the stop cuts its connection.
void TestFileServer::stopCutsAWorkerWaitingForItsServer()
{
    TStallingProxy proxy(TestErp::databasePort());
    // Stalled before the manager exists, so that the first command of the worker already gets no
    // answer.
    proxy.stall();
    TStoreSettings settings = storeSettings(proxy.port());
    settings.readWriteTimeoutSeconds = 60;
    QElapsedTimer t;
    {
        // Waits up to 20 s for the worker: only a cut connection ends it sooner.
        TFileSerevrManager manager(settings, TFileServerTiming{60000, 100, 20000});
        // The worker must be waiting in a query, not still connecting, or the test would measure a
        // different kind of stop.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.stalledCommands() > 0, 10000);
        QTest::qWait(300);
        QCOMPARE(manager.refreshCount(), 0);
        t.start();
    }
    // With a 60 second read time-out and a stop that would wait 20 seconds, an end within 1.5 can
    // only come from the cut connection.
    QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
}

void TestFileServer::workerSurvivesServerRestart()
{
    // A private server, so that stopping it disturbs no other test.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tkfs.XXXXXX"));
    QVERIFY(dir.isValid());
    const QString tool = qEnvironmentVariable("TK_TEST_ERP_TOOL");
    QVERIFY2(!tool.isEmpty(), "TK_TEST_ERP_TOOL is not set; run the tests with tools/run-tests.sh");
    // Runs the server tool and returns what it printed. A start that fails, a crash, an exit code
    // other than 0 or more than three minutes are thrown as one error with the tool's error
    // output, so the steps below need no checks of their own.
    const auto erp = [&](const QStringList &args) {
        QProcess p;
        p.start(tool, args);
        if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error("erp.sh " + args.join(u' ').toStdString() + ": " +
                                     p.readAllStandardError().toStdString());
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Stops the server whichever way the test is left, a thrown error included. Nothing may escape
    // from a scope guard, since its destructor is noexcept, so a failure to stop is swallowed. The
    // folder is declared earlier and is therefore removed after the server has stopped.
    const auto stopServer = qScopeGuard([&] {
        try {
            erp({QStringLiteral("stop"), dir.path()});
        } catch (...) {
        }
    });
    const QString out = erp({QStringLiteral("start"), dir.path(), QStringLiteral("auto")});
    // Takes the text after the first "PORT=": "PORT=3307" with a line break gives 3307. Anything
    // else after the number makes toInt() return 0, which the next check reports along with the
    // output.
    const int port = out.section(QStringLiteral("PORT="), 1).trimmed().toInt();
    QVERIFY2(port > 0, qPrintable(out));
    const QString upd = QStringLiteral("UPDATE files SET fversion = '%1'");
    erp({QStringLiteral("sql"), dir.path(), QStringLiteral("software_lib"), QStringLiteral("-e"),
         QStringLiteral("INSERT INTO files(fname, target_os, fversion) VALUES('a.exe', 'WIN32', 'v1')")});

    TFileSerevrManager manager(storeSettings(port), TFileServerTiming{200, 100});
    QTRY_COMPARE_WITH_TIMEOUT(manager.GetFileVersion(QStringLiteral("a.exe"), Os), QStringLiteral("v1"), 10000);

    erp({QStringLiteral("stop"), dir.path()});
    // Read after the server has stopped, so that failures during the shutdown are not counted in
    // the 1.5 seconds that follow.
    const int failedBefore = manager.failedRefreshCount();
    QTest::qWait(1500);
    const int failures = manager.failedRefreshCount() - failedBefore;
    // One attempt every 100 ms plus the (refused, so immediate) connect.
    QVERIFY2(failures >= 5 && failures <= 16, qPrintable(QString::number(failures)));
    // Failed refreshes leave the last list loaded in place; an outage must not make the programs
    // look unpublished.
    QCOMPARE(manager.GetFileVersion(QStringLiteral("a.exe"), Os), QStringLiteral("v1"));

    // The same folder and the same port: the row inserted earlier is still there, and the manager,
    // whose settings are fixed, finds the server again without being told.
    erp({QStringLiteral("start"), dir.path(), QString::number(port)});
    erp({QStringLiteral("sql"), dir.path(), QStringLiteral("software_lib"), QStringLiteral("-e"),
         upd.arg(QStringLiteral("v2"))});
    QTRY_COMPARE_WITH_TIMEOUT(manager.GetFileVersion(QStringLiteral("a.exe"), Os), QStringLiteral("v2"), 10000);
}

// Other loaders come and go around a running manager: one loaded before it and released later, and
// one that lives only for a moment meanwhile. If either release unloaded the library for good, the
// worker or the upload below would call into code that is gone.
void TestFileServer::libraryOutlivesOtherLoaders()
{
    // The data module and every TErpDB load and unload the same library; the store keeps using it.
    auto other = std::make_unique<TMySQLLibLoader>();
    other->loadFrom(ConfigDir::path());
    TFileSerevrManager manager(storeSettings(), TFileServerTiming{100, 100});
    waitForRefresh(manager);
    {
        TMySQLLibLoader shortLived;
        shortLived.loadFrom(ConfigDir::path());
    }
    other.reset();
    // Long enough for about three refreshes at the 100 ms interval, all of them with the other
    // loaders gone.
    QTest::qWait(300);
    QString error;
    QVERIFY2(upload(manager, writeFile(QStringLiteral("lib.exe"), content(10, 10)), QStringLiteral("v1"), error),
             qPrintable(error));
    // Polls because the list learns of the upload only at the worker's next refresh, not from the
    // upload itself.
    QTRY_COMPARE(manager.GetFileVersion(QStringLiteral("lib.exe"), Os), QStringLiteral("v1"));
}

// The .moc file has to be included at the end because the class with Q_OBJECT is defined in this
// .cpp file and not in a header.
TK_TEST_MAIN_ERP(TestFileServer)

#include "tst_file_server.moc"
