/*
 * Keeps a library of program files in a database: a background thread caches the list of files,
 * and callers upload or download contents as numbered chunks. The worker runs RefreshFileList,
 * which reads the files table over its own connection and refills m_list; GetFileVersion answers
 * from that list without asking the server. UploadFile and DownloadFile each open their own
 * connection and work in the calling thread, turning exceptions into errorText and a false result.
 * m_listLock guards the list and its count, m_stopLock the stop flag.
 */
#include "distribution/file_server.h"

#include "database/mysql_lib_loader.h"
#include "distribution/mariadb_api.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("TFileSerevrManager", text); }

// Reads the stored chunk in pieces of this size, so a download holds little beyond the row that
// the client library has read.
constexpr qsizetype DownloadPieceSize = 256 * 1024;

void report(const TTransferProgressEvent &onProgress, int value)
{
    // The callback is optional. Transfers report values from 0 to 100, then -1 once they have
    // succeeded.
    if (onProgress)
        onProgress(value);
}

// The store uses the client library the data module loaded at start. Where none is loaded yet (a
// program part or a test without the data module) it is loaded once for the rest of the process:
// a store must never unload it under another user's feet.
QString ensureClientLibrary()
{
    try {
        if (!TMySQLLibLoader::resolve("mysql_init")) {
            static TMySQLLibLoader processLoader;
            processLoader.loadFrom(ConfigDir::path());
        }
        // The result is dropped; the call is made so that a client library that cannot be used is
        // noticed here, before any connection is tried.
        TMariaDbApi::resolve();
        return {};
    } catch (const EAppError &e) {
        // Returned rather than thrown, so the manager can still be constructed; CreateConnection
        // throws the text when a transfer needs the library.
        return e.message();
    }
}

} // namespace

TFileSerevrManager::TFileSerevrManager() : TFileSerevrManager(TStoreSettings::fromAppSettings()) {}

TFileSerevrManager::TFileSerevrManager(TStoreSettings settings, TFileServerTiming timing)
    : m_settings(std::move(settings)), m_timing(timing), m_list(100)
{
    // Must be set before the thread starts, because the worker reads it without a lock.
    m_libraryError = ensureClientLibrary();
    m_worker = std::thread([this] { RefreshFileList(); });
}

TFileSerevrManager::~TFileSerevrManager()
{
    {
        // The flag changes under the lock the worker waits with, so the wake-up cannot fall
        // between its test of the flag and its going to sleep.
        std::lock_guard lock(m_stopLock);
        m_stopRequested = true;
    }
    m_stopSignal.notify_all();
    // Waits for a refresh in progress to finish, since the worker uses this object's members until
    // it returns.
    if (m_worker.joinable())
        m_worker.join();
}

QString TFileSerevrManager::bareFileName(const QString &fileName)
{
    const QString path = QDir::fromNativeSeparators(fileName);
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole name;
    // "dist/app.exe" gives "app.exe".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::unique_ptr<TStoreConnection> TFileSerevrManager::CreateConnection() const
{
    if (!m_libraryError.isEmpty())
        throw EAppError(m_libraryError);
    return std::make_unique<TStoreConnection>(m_settings);
}

std::unique_ptr<TStoreQuery> TFileSerevrManager::CreateQuery(TStoreConnection &connection)
{
    // The query works on the given connection, so the connection must outlive it. Callers
    // therefore reset the query first.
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
            // Used when even an orderly close throws, so that the failed attempt still ends with
            // its connection closed.
            query.connection().closeForced();
        }
        return false;
    }
}

// ---- the list

void TFileSerevrManager::RefreshFileList()
{
    if (!m_libraryError.isEmpty())
        return; // without the client library there is nothing to load; transfers report why
    TMariaDbApi api;
    try {
        api = TMariaDbApi::resolve();
    } catch (...) {
        return;
    }
    // The client library keeps data per thread; threadInit and threadEnd bracket all its use in
    // this worker.
    api.threadInit();
    {
        // This block ends the life of the query and the connection before threadEnd is called.
        auto connection = CreateConnection();
        auto query = CreateQuery(*connection);
        query->setSql(QStringLiteral("SELECT * FROM files"));
        // Read whole when opened: once TryOpen succeeded, filling the list cannot fail half-way.
        query->setBuffered(true);
        QElapsedTimer clock;
        clock.start();
        // Zero makes the first pass load the list at once.
        qint64 due = 0;
        std::unique_lock stopLock(m_stopLock);
        while (!m_stopRequested) {
            // The stop lock is released during the database work, so the destructor can set the
            // flag without waiting for a query.
            stopLock.unlock();
            const qint64 now = clock.elapsed();
            if (now >= due) {
                if (TryOpen(*query)) {
                    fillList(*query);
                    // Moved only on success. After a failure the time stays due, so the next
                    // attempt follows after retryDelayMs instead of a full refresh interval.
                    due = now + m_timing.refreshIntervalMs;
                    ++m_refreshes;
                } else {
                    ++m_failedRefreshes;
                }
            }
            stopLock.lock();
            // Sleeps for one retry delay at most and wakes early on a stop request. The predicate
            // also covers a stop requested before the wait began.
            m_stopSignal.wait_for(stopLock, std::chrono::milliseconds(m_timing.retryDelayMs),
                                  [this] { return m_stopRequested; });
        }
        stopLock.unlock();
        query.reset();
        connection.reset();
    }
    api.threadEnd();
}

void TFileSerevrManager::fillList(TStoreQuery &query)
{
    // Held for the whole refill, so GetFileVersion sees either the old list or the new one, not a
    // half-filled one.
    std::lock_guard lock(m_listLock);
    m_count = 0;
    try {
        // Columns are looked up by name because the statement selects * and does not fix their
        // order.
        const int fid = query.columnIndex(QStringLiteral("fid"));
        const int fname = query.columnIndex(QStringLiteral("fname"));
        const int targetOs = query.columnIndex(QStringLiteral("target_os"));
        const int fversion = query.columnIndex(QStringLiteral("fversion"));
        while (query.next()) {
            // The list grows by 100 entries when full and does not shrink. Only the first m_count
            // entries are valid; those behind them may be left from an earlier, longer list.
            if (m_count == int(m_list.size()))
                m_list.resize(m_list.size() + 100);
            TFileOnServer &entry = m_list[size_t(m_count)];
            entry.fid = qint32(query.intValue(fid));
            entry.fname = QString::fromUtf8(query.value(fname));
            entry.target_os = QString::fromUtf8(query.value(targetOs));
            entry.fversion = QString::fromUtf8(query.value(fversion));
            ++m_count;
        }
        // No session is kept open between two refreshes.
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
    std::lock_guard lock(m_listLock);
    for (int i = 0; i < m_count; ++i) {
        const TFileOnServer &entry = m_list[size_t(i)];
        // The comparison is exact and case-sensitive, on both the name and the target system.
        if (entry.fname == name && entry.target_os == targetOS)
            return entry.fversion;
    }
    // Empty also while the first refresh has not succeeded yet, so an empty result does not prove
    // the file is absent from the server.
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
        // The row in files and all chunks are written in one transaction, so the new version and
        // its data become visible together at the commit.
        connection->startTransaction();

        // For a row that already exists only fversion is updated; its app_title and fnote stay as
        // they were.
        query->setSql(QStringLiteral("INSERT INTO files(fname, target_os, fversion, app_title, fnote) "
                                     "VALUES(:fname, :target_os, :fversion, :app_title, :fnote) "
                                     "ON DUPLICATE KEY UPDATE fversion=:fversion"));
        query->bindText(QStringLiteral("fname"), fname);
        query->bindText(QStringLiteral("target_os"), targetOS);
        query->bindText(QStringLiteral("fversion"), version);
        query->bindText(QStringLiteral("app_title"), appTitle);
        query->bindText(QStringLiteral("fnote"), note);
        query->execSql();
        report(onProgress, 1);

        // Reads the id back by name and system, which works the same whether the row was just
        // inserted or already there.
        query->setSql(QStringLiteral("SELECT fid FROM files WHERE fname=:fname AND target_os=:target_os"));
        query->bindText(QStringLiteral("fname"), fname);
        query->bindText(QStringLiteral("target_os"), targetOS);
        query->open();
        if (!query->next())
            throw EAppError(tr("软件库中找不到刚写入的文件 %1（%2）").arg(fname, targetOS));
        const qint64 fid = query->intValue(0);
        query->close();
        report(onProgress, 2);

        // Removes all earlier chunks first; a shorter new file would otherwise leave old parts
        // behind its last one.
        query->setSql(QStringLiteral("DELETE FROM file_data WHERE fid=:fid"));
        query->bindInt(QStringLiteral("fid"), fid);
        query->execSql();

        query->setSql(QStringLiteral("INSERT INTO file_data(fid, part_no, fdata) VALUES(:fid, :part_no, :fdata)"));
        // Prepared once and executed for each chunk; fid stays bound while part_no and fdata
        // change.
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
            // The first two steps took 0 to 2, the data takes the remaining 98: with half the file
            // sent this reports 2 + 49 = 51.
            report(onProgress, 2 + int(double(position) / double(size) * 98));
            const qint64 read = file.read(buffer.get(), std::min(ChunkSize, size - position));
            // Zero bytes before the expected size means the file shrank during the upload.
            // Throwing here also keeps the loop from running for ever.
            if (read <= 0)
                throw EAppError(tr("读取要上传的文件 %1 失败：%2")
                                    .arg(QDir::toNativeSeparators(fileName),
                                         read < 0 ? file.errorString() : tr("文件在读取时变短了")));
            // Parts are numbered from 0 without gaps; DownloadFile asks for 0 to n - 1 and depends
            // on that.
            query->bindInt(QStringLiteral("part_no"), partNo);
            query->bindBlob(QStringLiteral("fdata"), buffer.get(), read);
            query->execSql();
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
    } catch (const std::exception &e) {
        const auto *appError = dynamic_cast<const EAppError *>(&e);
        // EAppError carries its text as a QString; what() of other exceptions is taken to be in
        // the local 8-bit encoding.
        errorText = appError ? appError->message() : QString::fromLocal8Bit(e.what());
    }
    // Freed without a commit: the server drops the whole upload with the session.
    query.reset();
    // Null when CreateConnection itself threw, for instance because the client library is missing.
    if (connection)
        connection->closeForced();
    return false;
}

bool TFileSerevrManager::DownloadFile(const QString &fileName, const QString &targetOS, QString &errorText,
                                      const TTransferProgressEvent &onProgress)
{
    errorText.clear();
    std::unique_ptr<TStoreConnection> connection;
    std::unique_ptr<TStoreQuery> query;
    // Written beside the target under a temporary name and moved into place only when complete, so
    // a failed download never leaves a partial file at fileName (removed with the object otherwise).
    QTemporaryFile out(fileName + QStringLiteral(".XXXXXX.part"));
    try {
        report(onProgress, 0);
        connection = CreateConnection();
        query = CreateQuery(*connection);
        const QString fname = bareFileName(fileName);
        connection->startTransaction();

        // Fetches the id and the number of chunks together; the count then sets both the loop's
        // end and the progress scale.
        query->setSql(QStringLiteral("SELECT fid, (SELECT count(*) FROM file_data D WHERE D.fid=F.fid) as cnt "
                                     "FROM files F WHERE fname=:fname AND target_os=:target_os"));
        query->bindText(QStringLiteral("fname"), fname);
        query->bindText(QStringLiteral("target_os"), targetOS);
        query->open();
        if (!query->next())
            throw EAppError(tr("软件库中没有文件 %1（%2）").arg(fname, targetOS));
        const qint64 fid = query->intValue(0);
        const qint64 n = query->intValue(1);
        query->close();
        if (n <= 0)
            throw EAppError(tr("软件库中的文件 %1（%2）没有数据").arg(fname, targetOS));
        // Progress counts n + 1 equal steps, the lookup being the first: with 4 chunks it reports
        // 20 here, then 40, 60, 80 and 100.
        report(onProgress, int(100 / (n + 1)));

        query->setSql(QStringLiteral("SELECT fdata FROM file_data WHERE fid=:fid AND part_no=:part_no"));
        query->prepare();
        query->bindInt(QStringLiteral("fid"), fid);
        if (!out.open())
            throw EAppError(tr("无法创建文件 %1：%2").arg(QDir::toNativeSeparators(fileName), out.errorString()));
        std::unique_ptr<char[]> piece(new char[size_t(DownloadPieceSize)]);
        for (qint64 k = 0; k < n; ++k) {
            query->bindInt(QStringLiteral("part_no"), k);
            query->open();
            // A gap in the part numbers shows up here as a missing row, although the count was
            // right. The message counts chunks from 1.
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
            // Copies the chunk through the small buffer: a column of 600000 bytes is read as
            // 262144, 262144 and 75712.
            for (qsizetype offset = 0; offset < length; offset += DownloadPieceSize) {
                const qsizetype size = std::min(DownloadPieceSize, length - offset);
                query->readColumn(0, offset, piece.get(), size);
                if (out.write(piece.get(), size) != size)
                    throw EAppError(
                        tr("写入文件 %1 失败：%2").arg(QDir::toNativeSeparators(fileName), out.errorString()));
            }
            query->close();
            report(onProgress, int((k + 2) * 100 / (n + 1)));
        }
        piece.reset();
        connection->commit();
        // Written data may still sit in the buffer, so a full disk can show up only now; it has to
        // be noticed before the target is replaced.
        if (!out.flush())
            throw EAppError(tr("写入文件 %1 失败：%2").arg(QDir::toNativeSeparators(fileName), out.errorString()));
        out.close();
        // Replaces an earlier file of that name in one step.
        std::error_code renameError;
        // Both names are in the same directory, so the move stays on one volume and needs no
        // copying.
        std::filesystem::rename(std::filesystem::path(out.fileName().toStdU16String()),
                                std::filesystem::path(fileName.toStdU16String()), renameError);
        if (renameError)
            throw EAppError(
                tr("写入文件 %1 失败：%2")
                    .arg(QDir::toNativeSeparators(fileName), QString::fromLocal8Bit(renameError.message())));
        // Only after the rename has succeeded; until then the temporary file must still be removed
        // on any failure.
        out.setAutoRemove(false);
        query.reset();
        connection.reset();
        report(onProgress, -1);
        return true;
    } catch (const std::exception &e) {
        const auto *appError = dynamic_cast<const EAppError *>(&e);
        errorText = appError ? appError->message() : QString::fromLocal8Bit(e.what());
    }
    query.reset();
    // The rollback may throw on a broken session, so it is tried on its own and the connection is
    // closed by force either way. The first error stays in errorText.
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
