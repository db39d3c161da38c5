#pragma once

#include "distribution/store_connection.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// How often the worker reloads the list, and how soon it retries after a failed load.
struct TFileServerTiming
{
    int refreshIntervalMs = 60000;
    int retryDelayMs = 100;
};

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
    explicit TFileSerevrManager(TStoreSettings settings, TFileServerTiming timing = {});
    // Stops the worker and waits for it (at most one connect time-out when it is connecting).
    virtual ~TFileSerevrManager();
    TFileSerevrManager(const TFileSerevrManager &) = delete;
    TFileSerevrManager &operator=(const TFileSerevrManager &) = delete;

    // The stored version of the bare file name of fileName for targetOS, or "" when none is listed.
    QString GetFileVersion(const QString &fileName, const QString &targetOS) const;
    bool UploadFile(const QString &fileName, const QString &targetOS, const QString &version, const QString &appTitle,
                    const QString &note, QString &errorText, const TTransferProgressEvent &onProgress = {});
    bool DownloadFile(const QString &fileName, const QString &targetOS, QString &errorText,
                      const TTransferProgressEvent &onProgress = {});

    // What the worker has done so far (successful loads, failed attempts); for diagnostics and tests.
    int refreshCount() const { return m_refreshes.load(); }
    int failedRefreshCount() const { return m_failedRefreshes.load(); }

    static QString bareFileName(const QString &fileName);

protected:
    std::unique_ptr<TStoreConnection> CreateConnection() const;
    static std::unique_ptr<TStoreQuery> CreateQuery(TStoreConnection &connection);
    // Opens the query; on failure closes its connection (forced if need be) and answers false.
    static bool TryOpen(TStoreQuery &query);
    void RefreshFileList();

private:
    void fillList(TStoreQuery &query);

    TStoreSettings m_settings;
    TFileServerTiming m_timing;
    QString m_libraryError; // why the client library cannot be used, else empty

    std::vector<TFileOnServer> m_list;
    int m_count = 0;
    mutable std::mutex m_listLock;

    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stopRequested = false;
    std::atomic<int> m_refreshes{0};
    std::atomic<int> m_failedRefreshes{0};
    std::thread m_worker;
};
