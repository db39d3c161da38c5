#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/app_options.h"
#include "base/config_dir.h"
#include "base/log_text.h"

#include "platform/atomic_file.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringDecoder>

#include <memory>
#include <optional>

namespace {

const QString LineBreak = QStringLiteral("\r\n");

QString executablePath()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : AppOptions::processArguments().value(0);
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

QString formatLine(const char *level, const QString &message)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1String(level) +
           message;
}

// A file without any write permission counts as read-only even for a user (root) whom the system
// would let write it, so that such a log is left as it is, as on Windows.
bool isReadOnly(const QFileInfo &info)
{
    const auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !info.isWritable() || !(info.permissions() & anyWrite);
}

// Removes the oldest whole lines while the text is longer than the bound; a single line longer than
// the bound loses its front. Answers whether anything was removed.
bool trimToBound(QString &text)
{
    const qsizetype excess = text.size() - TAppLogger::MaxContentLength;
    if (excess <= 0)
        return false;
    // Removing the oldest lines one by one stops at the first line break that ends at or after
    // `excess`; find that point once and cut once.
    const qsizetype breakAt = text.indexOf(LineBreak, qMax<qsizetype>(0, excess - 2));
    qsizetype cut = breakAt >= 0 ? breakAt + LineBreak.size() : excess;
    // A line cut at its front must not start with the second half of a surrogate pair.
    if (breakAt < 0 && cut < text.size() && text.at(cut).isLowSurrogate())
        ++cut;
    text.remove(0, cut);
    return true;
}

// Invalid sequences, also one cut off at the end, become U+FFFD; `clean` tells whether the bytes were
// valid UTF-8 without a byte-order mark, so that the text written back as UTF-8 is the same bytes.
QString decodeLog(const QByteArray &bytes, bool *clean)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = bytes.isEmpty() ? QString() : decoder.decode(bytes);
    *clean = !decoder.hasError() && !bytes.startsWith("\xEF\xBB\xBF");
    return text;
}

// The whole of an open file of `size` bytes, decoded; `length` becomes its length in code units, or
// -1 when it is not clean UTF-8. Nothing when it cannot be read.
std::optional<QString> readWhole(QFile &file, qint64 size, qsizetype *length)
{
    if (!file.seek(0))
        return std::nullopt;
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return std::nullopt;
    bool clean = false;
    QString text = decodeLog(bytes, &clean);
    *length = clean ? text.size() : -1;
    return text;
}

// How long a line waits for another copy that holds the log's lock (it holds it for one append or
// one rewrite) before it is appended without the lock.
constexpr int LockWaitMs = 1000;
// After a wait in vain the other copy most likely hangs: for this long the lines take the lock only
// if it is free at once, so a burst of statements costs one wait, not one per line.
constexpr int LockWaitPauseMs = 30000;

// The lock on the file beside the log for one write: taken if it can be within waitMs, released at
// the end.
class LogLock
{
public:
    LogLock(QFile &lockFile, const QString &logPath, int waitMs) : m_file(lockFile)
    {
        if (!m_file.isOpen()) {
            m_file.setFileName(logPath + QStringLiteral(".lock"));
            // Not openable (the folder is missing or read-only): nobody can share it, so there is
            // nothing to wait for; the log itself is then as writable as the folder lets it be.
            if (!m_file.open(QIODevice::ReadWrite)) {
                m_state = Platform::FileLock::Unsupported;
                return;
            }
        }
        m_state = Platform::lockFile(m_file, waitMs);
    }
    ~LogLock()
    {
        if (m_state == Platform::FileLock::Held)
            Platform::unlockFile(m_file);
    }
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;

    // A copy that hangs while it holds the lock may be rewriting the file: only an append, which
    // never removes anybody's line, goes ahead without it.
    bool mayRewrite() const { return m_state != Platform::FileLock::Busy; }
    bool busy() const { return m_state == Platform::FileLock::Busy; }

private:
    QFile &m_file;
    Platform::FileLock m_state = Platform::FileLock::Unsupported;
};

QMutex accessorLock;
std::unique_ptr<TAppLogger> theLogger;

} // namespace

TAppLogger::TAppLogger(const QString &fileName) : m_FileName(fileName) { Load(); }

TAppLogger::~TAppLogger()
{
    QMutexLocker locker(&m_Lock);
    saveLocked();
}

void TAppLogger::Debug(const QString &message) { AppendLine(formatLine(" [DEBUG] ", message)); }

void TAppLogger::Info(const QString &message) { AppendLine(formatLine(" [INFO] ", message)); }

void TAppLogger::AppendLine(const QString &line)
{
    // Whoever forgot to escape a text from outside, a line break in it must not start a line of
    // its own (a planted "ERP 工艺单更新" line, a statement cut in two).
    const QString whole = escapedForLog(line);
    const QString marked = AppOptions::isUpgradeRun() ? QLatin1Char('*') + whole : whole;

    QMutexLocker locker(&m_Lock);
    loadLocked();
    m_Content += m_Content.isEmpty() ? marked : LineBreak + marked;
    trimToBound(m_Content);
    m_pending += m_pending.isEmpty() ? marked : LineBreak + marked;
    if (trimToBound(m_pending))
        m_pendingCut = true;
    m_Saved = false;
    saveLocked();
}

void TAppLogger::Load()
{
    QMutexLocker locker(&m_Lock);
    loadLocked();
}

void TAppLogger::Save()
{
    QMutexLocker locker(&m_Lock);
    saveLocked();
}

QString TAppLogger::fileName() const
{
    QMutexLocker locker(&m_Lock);
    return m_FileName;
}

bool TAppLogger::isLoaded() const
{
    QMutexLocker locker(&m_Lock);
    return m_Loaded;
}

bool TAppLogger::isSaved() const
{
    QMutexLocker locker(&m_Lock);
    return m_Saved;
}

QString TAppLogger::content() const
{
    QMutexLocker locker(&m_Lock);
    return m_Content;
}

void TAppLogger::loadLocked()
{
    if (m_Loaded)
        return;
    if (m_FileName.isEmpty())
        m_FileName = DefaultLogFileName();

    QFile file(m_FileName);
    const QFileInfo info(m_FileName);
    if (info.exists()) {
        // Windows may open a folder like a file (wine does); it is no log either way.
        if (info.isDir())
            throw EAppError(QCoreApplication::translate("TAppLogger", "无法读取日志文件 %1：%2")
                                .arg(QDir::toNativeSeparators(m_FileName),
                                     QCoreApplication::translate("TAppLogger", "这是一个文件夹")));
        if (!file.open(QIODevice::ReadOnly))
            throw EAppError(QCoreApplication::translate("TAppLogger", "无法读取日志文件 %1：%2")
                                .arg(QDir::toNativeSeparators(m_FileName), file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EAppError(QCoreApplication::translate("TAppLogger", "无法读取日志文件 %1：%2")
                                .arg(QDir::toNativeSeparators(m_FileName), file.errorString()));
        bool clean = false;
        m_Content = decodeLog(bytes, &clean);
        m_fileId = Platform::fileIdentity(file);
        m_fileBytes = bytes.size();
        m_fileCodeUnits = clean ? m_Content.size() : -1;
    }
    m_Loaded = true;
}

void TAppLogger::saveLocked()
{
    if (m_pending.isEmpty()) {
        m_Saved = true;
        return;
    }
    // Write errors are dropped on purpose: logging must never disturb its caller. The lines stay
    // pending, so the next append or the destruction writes them.
    const QFileInfo info(m_FileName);
    if (info.exists() && isReadOnly(info))
        return; // renaming over a read-only file would replace it; it must stay unchanged.

    const bool mayWait = m_lockWaitResumes.hasExpired();
    const LogLock lock(m_sharedLockFile, m_FileName, mayWait ? LockWaitMs : 0);
    if (!lock.busy())
        m_lockWaitResumes = QDeadlineTimer(); // the other copy let go: a later hold is waited for again
    else if (mayWait)
        m_lockWaitResumes.setRemainingTime(LockWaitPauseMs);
    QFile file(m_FileName);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QByteArray id = Platform::fileIdentity(file);
    const qint64 size = file.size();

    // The file's length in code units: what this copy knows of the file it wrote last, plus what
    // other copies appended since; else read whole.
    qsizetype length = -1;
    if (!id.isEmpty() && id == m_fileId && m_fileCodeUnits >= 0 && size >= m_fileBytes) {
        if (size == m_fileBytes) {
            length = m_fileCodeUnits;
        } else if (file.seek(m_fileBytes)) {
            const QByteArray added = file.read(size - m_fileBytes);
            bool clean = false;
            const qsizetype addedLength = decodeLog(added, &clean).size();
            if (added.size() == size - m_fileBytes && clean)
                length = m_fileCodeUnits + addedLength;
        }
    }
    std::optional<QString> onDisk;
    if (length < 0) {
        onDisk = readWhole(file, size, &length);
        if (!onDisk)
            return;
    }

    const QString separator = size > 0 ? LineBreak : QString();
    const bool rewrite =
        length < 0 || m_pendingCut || length + separator.size() + m_pending.size() > MaxContentLength + MaxFileSlack;
    const bool mayTryAgain = m_rewriteRetryBytes < 0 || size >= m_rewriteRetryBytes;
    if (rewrite && mayTryAgain && lock.mayRewrite()) {
        // Pending lines that lost their oldest part to the bound are newer than all the file holds
        // and fill the bound alone: older lines go first, so nothing of the file stays.
        if (m_pendingCut)
            onDisk = QString();
        else if (!onDisk && !(onDisk = readWhole(file, size, &length)))
            return;
        if (rewriteLocked(file, *onDisk))
            return;
        // The rewrite was refused (Windows renames nothing over a file that another program holds
        // open, a backup or a viewer; no room for the file beside it): the lines are appended
        // instead, beyond the bound until a later rewrite goes through, rather than held in memory
        // and lost at the program's end. The next try waits until the file has grown by a part of
        // its slack, so that not every line writes the whole file in vain.
        m_rewriteRetryBytes = size + MaxFileSlack / 4;
        if (!file.isOpen() && !file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
            return;
    }

    // One write of the lines: a reader, another copy or a crash finds the file ending with a whole
    // line. Append mode on Windows does not move every write to the end as O_APPEND does.
    const QByteArray bytes = (separator + m_pending).toUtf8();
    if (!file.seek(size) || file.write(bytes) != bytes.size()) {
        m_fileCodeUnits = -1; // maybe part of it arrived: the next write reads the file anew
        return;
    }
    m_fileId = id;
    m_fileBytes = size + bytes.size();
    m_fileCodeUnits = length < 0 ? -1 : length + separator.size() + m_pending.size();
    m_pending.clear();
    m_pendingCut = false;
    m_Saved = true;
}

// The file's text as read under the lock with the pending lines after it, cut back to the bound,
// written beside the file and renamed over it: no line that another copy appended is lost, and a
// reader or a crash always finds a complete file.
bool TAppLogger::rewriteLocked(QFile &file, const QString &onDisk)
{
    QString text = onDisk.isEmpty() ? m_pending : onDisk + LineBreak + m_pending;
    trimToBound(text);

    // Not synced: a flush to disk per rewrite would make a logged statement wait for the disk.
    // (QTemporaryFile keeps its handle open until it is destroyed, and Windows renames nothing that
    // is open.)
    TAtomicFile beside(m_FileName);
    if (!beside.open())
        return false;
    const QByteArray bytes = text.toUtf8();
    if (beside.file().write(bytes) != bytes.size())
        return false;
    beside.file().setPermissions(file.permissions());
    const QByteArray id = Platform::fileIdentity(beside.file());
    file.close(); // Windows renames nothing over an open file
    if (!beside.commit(TAtomicFile::Sync::No))
        return false;
    m_fileId = id;
    m_fileBytes = bytes.size();
    m_fileCodeUnits = text.size();
    m_rewriteRetryBytes = -1;
    m_pending.clear();
    m_pendingCut = false;
    m_Saved = true;
    return true;
}

QString LogFileNameForExecutable(const QString &executablePath)
{
    return QFileInfo(executablePath).completeBaseName() + QStringLiteral(".log");
}

QString DefaultLogFileName() { return ConfigDir::ensure() + LogFileNameForExecutable(executablePath()); }

TAppLogger &AppLogger()
{
    QMutexLocker locker(&accessorLock);
    if (!theLogger)
        theLogger = std::make_unique<TAppLogger>();
    return *theLogger;
}

void AppLoggerFinish()
{
    QMutexLocker locker(&accessorLock);
    if (!theLogger)
        return;
    theLogger->Info(QStringLiteral("<<<程序结束运行 %1").arg(QDir::toNativeSeparators(executablePath())));
    theLogger.reset();
}
