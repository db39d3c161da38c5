#include "model/file_server.h"

#include "erp/error_sentences.h"

#include "database/mariadb_api.h"
#include "database/mysql_lib_loader.h"

#include "base/config_dir.h"

#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("TFileSerevrManager", text); }

// Reads the stored chunk in pieces of this size, so a download holds little beyond the row that
// the client library has read.
constexpr qsizetype DownloadPieceSize = 256 * 1024;

void report(const TTransferProgressEvent &onProgress, int value)
{
    if (onProgress)
        onProgress(value);
}

// The store uses the client library the data module loaded at start. Where none is loaded yet (a
// program part or a test without the data module) it is loaded once for the rest of the process:
// a store must never unload it under another user's feet. That loader is never destroyed: as a
// static it would unload the library during the process's exit, while a store's worker may still
// use it, and destroy its QLibrary after Qt's own thread data is gone (on Windows Qt then takes the
// exiting thread for a new one and crashes watching it).
QString ensureClientLibrary()
{
    try {
        if (!TMySQLLibLoader::resolve("mysql_init")) {
            static TMySQLLibLoader *const processLoader = new TMySQLLibLoader;
            processLoader->loadFrom(ConfigDir::path());
        }
        TMariaDbApi::resolve();
        return {};
    } catch (const EAppError &e) {
        return e.message();
    }
}

// Cuts a transfer's connection once its time is up, from a thread of its own; ends with the object.
class TTransferDeadline
{
public:
    TTransferDeadline(std::shared_ptr<TStoreInterrupt> interrupt, int limitMs)
        : m_thread([this, interrupt = std::move(interrupt), limitMs] {
              std::unique_lock lock(m_lock);
              if (!m_signal.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_done; })) {
                  m_expired = true;
                  interrupt->interrupt();
              }
          })
    {
    }
    ~TTransferDeadline()
    {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_signal.notify_all();
        m_thread.join();
    }
    TTransferDeadline(const TTransferDeadline &) = delete;
    TTransferDeadline &operator=(const TTransferDeadline &) = delete;

    bool expired() const { return m_expired.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_done = false;
    std::atomic<bool> m_expired{false};
    std::thread m_thread; // last: starts once the members it uses exist
};

} // namespace

TTransferCancel::TTransferCancel() : m_interrupt(std::make_shared<TStoreInterrupt>()) {}

void TTransferCancel::cancel()
{
    m_cancelled = true;
    m_interrupt->interrupt();
}

struct TFileSerevrManager::Shared
{
    TStoreSettings settings;
    TFileServerTiming timing;
    TFileServerLimits limits;
    QString libraryError; // why the client library cannot be used, else empty

    std::vector<TFileOnServer> list;
    int count = 0;
    mutable std::mutex listLock;

    std::mutex stopLock;
    std::condition_variable stopSignal; // a stop was requested, or the worker has ended
    bool stopRequested = false;
    bool ended = false;
    std::atomic<int> refreshes{0};
    std::atomic<int> failedRefreshes{0};
    // Cuts the worker's connection when a stop is requested.
    std::shared_ptr<TStoreInterrupt> interrupt = std::make_shared<TStoreInterrupt>();
};

TFileSerevrManager::TFileSerevrManager() : TFileSerevrManager(TStoreSettings::fromAppSettings()) {}

TFileSerevrManager::TFileSerevrManager(TStoreSettings settings, TFileServerTiming timing, TFileServerLimits limits)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->settings = std::move(settings);
    m_shared->timing = timing;
    m_shared->limits = limits;
    m_shared->list.resize(100);
    m_shared->libraryError = ensureClientLibrary();
    // The worker holds the shared state itself: it may outlive this object (see the destructor).
    m_worker = std::thread([shared = m_shared] {
        RefreshFileList(shared);
        std::lock_guard lock(shared->stopLock);
        shared->ended = true;
        shared->stopSignal.notify_all();
    });
}

TFileSerevrManager::~TFileSerevrManager()
{
    {
        std::lock_guard lock(m_shared->stopLock);
        m_shared->stopRequested = true;
    }
    m_shared->stopSignal.notify_all();
    // A worker waiting for a silent server returns at once; one still connecting returns after the
    // connect time-out, which the program does not wait for: closing must not eat into the upgrade
    // helper's ten seconds.
    m_shared->interrupt->interrupt();
    if (!m_worker.joinable())
        return;
    std::unique_lock lock(m_shared->stopLock);
    const bool ended = m_shared->stopSignal.wait_for(lock, std::chrono::milliseconds(m_shared->timing.stopWaitMs),
                                                     [this] { return m_shared->ended; });
    lock.unlock();
    if (ended)
        m_worker.join();
    else
        m_worker.detach();
}

int TFileSerevrManager::refreshCount() const { return m_shared->refreshes.load(); }

int TFileSerevrManager::failedRefreshCount() const { return m_shared->failedRefreshes.load(); }

QString TFileSerevrManager::bareFileName(const QString &fileName)
{
    const QString path = QDir::fromNativeSeparators(fileName);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void TFileSerevrManager::releaseThread()
{
    try {
        TMariaDbApi::resolve().threadEnd();
    } catch (...) {
        // No library loaded: nothing is kept for the thread.
    }
}

std::unique_ptr<TStoreConnection> TFileSerevrManager::CreateConnection(std::shared_ptr<TStoreInterrupt> interrupt) const
{
    if (!m_shared->libraryError.isEmpty())
        throw EAppError(m_shared->libraryError);
    return std::make_unique<TStoreConnection>(m_shared->settings, std::move(interrupt));
}

std::unique_ptr<TStoreQuery> TFileSerevrManager::CreateQuery(TStoreConnection &connection)
{
    return std::make_unique<TStoreQuery>(connection);
}

bool TFileSerevrManager::TryOpen(TStoreQuery &query)
{
    try {
        query.open();
        return true;
    } catch (...) {
        // A failed attempt is retried by the caller; nothing is shown or logged.
        try {
            query.connection().close();
        } catch (...) {
            query.connection().closeForced();
        }
        return false;
    }
}

// ---- the list

void TFileSerevrManager::RefreshFileList(const std::shared_ptr<Shared> &shared)
{
    if (!shared->libraryError.isEmpty())
        return; // without the client library there is nothing to load; transfers report why
    TMariaDbApi api;
    try {
        api = TMariaDbApi::resolve();
    } catch (...) {
        return;
    }
    api.threadInit();
    try {
        auto connection = std::make_unique<TStoreConnection>(shared->settings, shared->interrupt);
        auto query = CreateQuery(*connection);
        // The columns cut to their sizes in the schema and the rows to the limit: a hostile table
        // cannot make the list take much memory.
        query->setSQL(QStringLiteral("SELECT fid, LEFT(fname, 255) AS fname, LEFT(target_os, 64) AS target_os, "
                                     "LEFT(fversion, 64) AS fversion FROM files LIMIT :limit"));
        query->bindInt(QStringLiteral("limit"), shared->limits.maxListEntries);
        // Read whole when opened: once TryOpen succeeded, filling the list cannot fail half-way, and
        // GetFileVersion never waits for the network.
        query->setBuffered(true);
        QElapsedTimer clock;
        clock.start();
        qint64 due = 0;
        std::unique_lock stopLock(shared->stopLock);
        while (!shared->stopRequested) {
            stopLock.unlock();
            const qint64 now = clock.elapsed();
            if (now >= due) {
                if (TryOpen(*query)) {
                    fillList(*shared, *query);
                    due = now + shared->timing.refreshIntervalMs;
                    ++shared->refreshes;
                } else {
                    ++shared->failedRefreshes;
                }
            }
            stopLock.lock();
            shared->stopSignal.wait_for(stopLock, std::chrono::milliseconds(shared->timing.retryDelayMs),
                                        [&shared] { return shared->stopRequested; });
        }
        stopLock.unlock();
        query.reset();
        connection.reset();
    } catch (...) {
        // Only making the connection object can fail here (the library went away); the list stays.
    }
    api.threadEnd();
}

void TFileSerevrManager::fillList(Shared &shared, TStoreQuery &query)
{
    std::lock_guard lock(shared.listLock);
    shared.count = 0;
    try {
        const int fid = query.columnIndex(QStringLiteral("fid"));
        const int fname = query.columnIndex(QStringLiteral("fname"));
        const int targetOs = query.columnIndex(QStringLiteral("target_os"));
        const int fversion = query.columnIndex(QStringLiteral("fversion"));
        while (shared.count < shared.limits.maxListEntries && query.next()) {
            if (shared.count == int(shared.list.size()))
                shared.list.resize(shared.list.size() + 100);
            TFileOnServer &entry = shared.list[size_t(shared.count)];
            entry.fid = qint32(query.intValue(fid));
            entry.fname = QString::fromUtf8(query.value(fname));
            entry.target_os = QString::fromUtf8(query.value(targetOs));
            entry.fversion = QString::fromUtf8(query.value(fversion));
            ++shared.count;
        }
        query.connection().close();
    } catch (...) {
        // Only a malformed row gets here (the result was read whole); the list keeps the rows
        // before it and the next pass tries again.
        query.connection().closeForced();
    }
}

QString TFileSerevrManager::GetFileVersion(const QString &fileName, const QString &targetOS) const
{
    const QString name = bareFileName(fileName);
    std::lock_guard lock(m_shared->listLock);
    for (int i = 0; i < m_shared->count; ++i) {
        const TFileOnServer &entry = m_shared->list[size_t(i)];
        if (entry.fname == name && entry.target_os == targetOS)
            return entry.fversion;
    }
    return {};
}

// ---- transfers

bool TFileSerevrManager::UploadFile(const QString &fileName, const QString &targetOS, const QString &version,
                                    const QString &appTitle, const QString &note, QString &errorText,
                                    const TTransferProgressEvent &onProgress)
{
    errorText.clear();
    if (!QFileInfo(fileName).isFile()) {
        errorText = tr("要上传的文件不存在");
        return false;
    }
    std::unique_ptr<TStoreConnection> connection;
    std::unique_ptr<TStoreQuery> query;
    try {
        report(onProgress, 0);
        connection = CreateConnection();
        query = CreateQuery(*connection);
        const QString fname = bareFileName(fileName);
        connection->startTransaction();

        // The program's row, locked from here to the commit: an upload running at the same time
        // waits here and then sees what this one wrote. A new row has no version until it is set.
        query->setSQL(QStringLiteral("INSERT INTO files(fname, target_os, fversion, app_title, fnote) "
                                     "VALUES(:fname, :target_os, '', :app_title, :fnote) "
                                     "ON DUPLICATE KEY UPDATE fid=fid"));
        query->bindText(QStringLiteral("fname"), fname);
        query->bindText(QStringLiteral("target_os"), targetOS);
        query->bindText(QStringLiteral("app_title"), appTitle);
        query->bindText(QStringLiteral("fnote"), note);
        query->execSQL();
        report(onProgress, 1);

        query->setSQL(
            QStringLiteral("SELECT fid, fversion FROM files WHERE fname=:fname AND target_os=:target_os FOR UPDATE"));
        query->bindText(QStringLiteral("fname"), fname);
        query->bindText(QStringLiteral("target_os"), targetOS);
        query->open();
        if (!query->next())
            throw EAppError(tr("软件库中找不到刚写入的文件 %1（%2）").arg(fname, targetOS));
        const qint64 fid = query->intValue(0);
        const QString listed = QString::fromUtf8(query->value(1).left(64));
        query->close();
        // Installations take a listed build only when its stamp is newer than their own (as text):
        // listing an older one would keep every installation from the newer build for good.
        if (!listed.isEmpty() && listed == version)
            throw EAppError(tr("软件库中已经发布了版本 %1，无需再上传").arg(listed));
        if (QString::compare(listed, version, Qt::CaseSensitive) > 0)
            throw EAppError(
                tr("软件库中已发布的版本 %1 比要上传的版本 %2 新，不能上传较旧的版本").arg(listed, version));
        query->setSQL(QStringLiteral("UPDATE files SET fversion=:fversion WHERE fid=:fid"));
        query->bindText(QStringLiteral("fversion"), version);
        query->bindInt(QStringLiteral("fid"), fid);
        query->execSQL();
        report(onProgress, 2);

        query->setSQL(QStringLiteral("DELETE FROM file_data WHERE fid=:fid"));
        query->bindInt(QStringLiteral("fid"), fid);
        query->execSQL();

        query->setSQL(QStringLiteral("INSERT INTO file_data(fid, part_no, fdata) VALUES(:fid, :part_no, :fdata)"));
        query->prepare();
        query->bindInt(QStringLiteral("fid"), fid);
        // One buffer for every chunk: the upload holds at most one chunk in memory.
        std::unique_ptr<char[]> buffer(new char[size_t(ChunkSize)]);
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EAppError(
                tr("无法读取要上传的文件 %1：%2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
        const qint64 size = file.size();
        qint64 position = 0;
        qint64 partNo = 0;
        while (position < size) {
            report(onProgress, 2 + int(double(position) / double(size) * 98));
            const qint64 read = file.read(buffer.get(), std::min(ChunkSize, size - position));
            if (read <= 0)
                throw EAppError(tr("读取要上传的文件 %1 失败：%2")
                                    .arg(QDir::toNativeSeparators(fileName),
                                         read < 0 ? file.errorString() : tr("文件在读取时变短了")));
            query->bindInt(QStringLiteral("part_no"), partNo);
            query->bindBlob(QStringLiteral("fdata"), buffer.get(), read);
            query->execSQL();
            position += read;
            ++partNo;
        }
        file.close();
        buffer.reset();

        connection->commit();
        // After the commit: a transfer that fails sends no -1, so the caller's bar shows where it stopped.
        report(onProgress, -1);
        query.reset();
        connection.reset();
        return true;
    } catch (const std::exception &) {
        errorText = currentPlainErrorText();
    }
    // Freed without a commit: the server drops the whole upload with the session.
    query.reset();
    if (connection)
        connection->closeForced();
    return false;
}

bool TFileSerevrManager::DownloadFile(const QString &fileName, const QString &targetOS, QString &errorText,
                                      const TTransferProgressEvent &onProgress, const TDownloadCheck &check,
                                      TTransferCancel *cancel)
{
    errorText.clear();
    std::unique_ptr<TStoreConnection> connection;
    std::unique_ptr<TStoreQuery> query;
    // Written beside the target under a temporary name and moved into place only when complete and
    // checked, so a failed download never leaves a partial file at fileName (the temporary file is
    // removed with the object otherwise).
    TAtomicFile out(fileName);
    const std::shared_ptr<TStoreInterrupt> interrupt =
        cancel ? cancel->m_interrupt : std::make_shared<TStoreInterrupt>();
    const int limitMs = m_shared->timing.downloadLimitMs;
    const TTransferDeadline deadline(interrupt, limitMs);
    try {
        report(onProgress, 0);
        connection = CreateConnection(interrupt);
        query = CreateQuery(*connection);
        const QString fname = bareFileName(fileName);
        connection->startTransaction();

        query->setSQL(QStringLiteral("SELECT fid, (SELECT count(*) FROM file_data D WHERE D.fid=F.fid) as cnt, "
                                     "fversion FROM files F WHERE fname=:fname AND target_os=:target_os"));
        query->bindText(QStringLiteral("fname"), fname);
        query->bindText(QStringLiteral("target_os"), targetOS);
        query->open();
        if (!query->next())
            throw EAppError(tr("软件库中没有文件 %1（%2）").arg(fname, targetOS));
        const qint64 fid = query->intValue(0);
        const qint64 n = query->intValue(1);
        const QString storedVersion = QString::fromUtf8(query->value(2).left(64));
        query->close();
        if (n <= 0)
            throw EAppError(tr("软件库中的文件 %1（%2）没有数据").arg(fname, targetOS));
        // Anyone with the shared account can add chunks: a download never fills the disk.
        if (n > m_shared->limits.maxDownloadChunks)
            throw EAppError(tr("软件库中的文件 %1（%2）有 %3 块，超过了允许的 %4 块")
                                .arg(fname, targetOS)
                                .arg(n)
                                .arg(m_shared->limits.maxDownloadChunks));
        report(onProgress, int(100 / (n + 1)));

        query->setSQL(QStringLiteral("SELECT fdata FROM file_data WHERE fid=:fid AND part_no=:part_no"));
        query->prepare();
        query->bindInt(QStringLiteral("fid"), fid);
        if (!out.open())
            throw EAppError(tr("无法创建文件 %1：%2").arg(QDir::toNativeSeparators(fileName), out.errorString()));
        std::unique_ptr<char[]> piece(new char[size_t(DownloadPieceSize)]);
        for (qint64 k = 0; k < n; ++k) {
            // Also where the client library cannot cut its socket: a stop ends the next chunk.
            if (interrupt->interrupted())
                throw EAppError(tr("软件库连接已中止"));
            query->bindInt(QStringLiteral("part_no"), k);
            query->open();
            if (!query->next() || query->isNull(0))
                throw EAppError(tr("软件库中的文件 %1（%2）不完整：缺少第 %3 块（共 %4 块）")
                                    .arg(fname, targetOS)
                                    .arg(k + 1)
                                    .arg(n));
            // Every chunk but the last is full; a shorter one means the stored file is damaged.
            const qsizetype length = query->columnLength(0);
            if (length <= 0 || length > ChunkSize || (k < n - 1 && length != ChunkSize))
                throw EAppError(tr("软件库中的文件 %1（%2）已损坏：第 %3 块的长度为 %4 字节")
                                    .arg(fname, targetOS)
                                    .arg(k + 1)
                                    .arg(length));
            for (qsizetype offset = 0; offset < length; offset += DownloadPieceSize) {
                const qsizetype size = std::min(DownloadPieceSize, length - offset);
                query->readColumn(0, offset, piece.get(), size);
                if (out.file().write(piece.get(), size) != size)
                    throw EAppError(
                        tr("写入文件 %1 失败：%2").arg(QDir::toNativeSeparators(fileName), out.file().errorString()));
            }
            query->close();
            report(onProgress, int((k + 2) * 100 / (n + 1)));
        }
        piece.reset();
        connection->commit();
        query.reset();
        connection.reset();
        if (!out.file().flush())
            throw EAppError(
                tr("写入文件 %1 失败：%2").arg(QDir::toNativeSeparators(fileName), out.file().errorString()));
        out.file().close();
        if (check) {
            const QString refused = check(out.temporaryPath(), storedVersion);
            if (!refused.isEmpty())
                throw EAppError(refused);
        }
        // Replaces an earlier file of that name in one step.
        if (!out.commit())
            throw EAppError(tr("写入文件 %1 失败：%2").arg(QDir::toNativeSeparators(fileName), out.errorString()));
        report(onProgress, -1);
        return true;
    } catch (const std::exception &) {
        if (cancel && cancel->cancelled())
            errorText = tr("下载已取消");
        else if (deadline.expired())
            errorText = tr("下载超过 %1 秒仍未完成，已停止").arg(limitMs / 1000.0);
        else
            errorText = currentPlainErrorText();
    }
    query.reset();
    if (connection) {
        try {
            connection->rollback();
        } catch (...) {
            // The session is gone; nothing of a read-only transaction is left to undo.
        }
        connection->closeForced();
    }
    return false;
}
