#pragma once

#include "database/store_connection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Progress of a transfer: 0 to 100 percent done, -1 when it has finished. Called on the thread
// that runs the transfer.
using TTransferProgressEvent = std::function<void(int)>;

// One stored program of the software library, as the background list holds it.
struct TFileOnServer
{
    qint32 fid = 0;
    QString fname;
    QString target_os;
    QString fversion;
};

// How often the worker reloads the list, how soon it retries after a failed load, how long the
// destructor waits for a worker that does not end (it is then left to end on its own), and how long
// a download may take as a whole (a server that trickles its answer stays within every read
// time-out and would otherwise stretch it without end).
struct TFileServerTiming
{
    int refreshIntervalMs = 60000;
    int retryDelayMs = 100;
    int stopWaitMs = 2000;
    int downloadLimitMs = 600000;
};

// Stops a download from another thread (the user's 取消): its connection is cut, so a statement
// waiting for the server fails at once. One per download.
class TTransferCancel
{
public:
    TTransferCancel();
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

private:
    friend class TFileSerevrManager;
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<TStoreInterrupt> m_interrupt;
};

// What the store takes from a server that may be hostile (anyone with the shared account can write
// the library): the most list entries kept, and the most chunks one download may have.
struct TFileServerLimits
{
    int maxListEntries = 10000;
    qint64 maxDownloadChunks = 256; // 256 MiB
};

// Checks a completed download before it is moved to its place: answers the empty text to accept
// it, else the reason for refusing it (the download then fails with that reason). Gets the
// temporary file and the version the library lists for the download.
using TDownloadCheck = std::function<QString(const QString &temporaryPath, const QString &storedVersion)>;

// The program's client of the software library: a list of the stored programs kept fresh by a
// worker thread (GetFileVersion answers from it without touching the network), and uploads and
// downloads in chunks of 1,048,576 bytes, each in one transaction on a connection of its own.
// Transfers answer false with errorText set instead of raising, and show nothing themselves.
class TFileSerevrManager
{
public:
    static constexpr qint64 ChunkSize = 1048576;

    // Store settings from settings.ini.
    TFileSerevrManager();
    explicit TFileSerevrManager(TStoreSettings settings, TFileServerTiming timing = {}, TFileServerLimits limits = {});
    // Stops the worker: cuts its connection and waits for it, at most stopWaitMs (a worker still in
    // a connect is then left to end on its own; it touches nothing of this object).
    virtual ~TFileSerevrManager();
    TFileSerevrManager(const TFileSerevrManager &) = delete;
    TFileSerevrManager &operator=(const TFileSerevrManager &) = delete;

    // The stored version of the bare file name of fileName for targetOS, or "" when none is listed.
    QString GetFileVersion(const QString &fileName, const QString &targetOS) const;
    // Refuses a version that is not newer (as text) than the one listed for the file, naming both:
    // the check and the write are one transaction that holds the program's row meanwhile.
    bool UploadFile(const QString &fileName, const QString &targetOS, const QString &version, const QString &appTitle,
                    const QString &note, QString &errorText, const TTransferProgressEvent &onProgress = {});
    // The file is written under a temporary name beside fileName, checked by `check` if given, and
    // only then moved to fileName. The download ends after the timing's downloadLimitMs, or when
    // `cancel` is cancelled, with errorText saying so.
    bool DownloadFile(const QString &fileName, const QString &targetOS, QString &errorText,
                      const TTransferProgressEvent &onProgress = {}, const TDownloadCheck &check = {},
                      TTransferCancel *cancel = nullptr);

    // What the worker has done so far (successful loads, failed attempts); for diagnostics and tests.
    int refreshCount() const;
    int failedRefreshCount() const;

    static QString bareFileName(const QString &fileName);
    // Frees what the client library keeps for the calling thread; a thread of its own that ran
    // transfers calls it before it ends.
    static void releaseThread();

protected:
    // interrupt, if given, can cut the connection from another thread.
    std::unique_ptr<TStoreConnection> CreateConnection(std::shared_ptr<TStoreInterrupt> interrupt = {}) const;
    static std::unique_ptr<TStoreQuery> CreateQuery(TStoreConnection &connection);
    // Opens the query; on failure closes its connection (forced if need be) and answers false.
    static bool TryOpen(TStoreQuery &query);

private:
    // Everything the worker uses, owned jointly by this object and the worker, so that a worker
    // left to end on its own never touches freed memory.
    struct Shared;
    static void RefreshFileList(const std::shared_ptr<Shared> &shared);
    static void fillList(Shared &shared, TStoreQuery &query);

    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
};
