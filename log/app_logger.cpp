#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/app_options.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <filesystem>
#include <memory>
#include <system_error>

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
    const QString marked = AppOptions::isUpgradeRun() ? QLatin1Char('*') + line : line;

    QMutexLocker locker(&m_Lock);
    loadLocked();
    // What the file needs when it holds everything before this line.
    const QString appended = m_Content.isEmpty() ? marked : LineBreak + marked;
    const bool fileWasComplete = m_Saved;
    m_Content += appended;
    trimLocked();
    m_Saved = false;
    if (fileWasComplete && m_fileLength >= 0 && m_fileLength + appended.size() <= MaxContentLength + MaxFileSlack &&
        m_Content.endsWith(appended) && appendLocked(appended))
        return;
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
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw EAppError(QCoreApplication::translate("TAppLogger", "无法读取日志文件 %1：%2")
                                .arg(QDir::toNativeSeparators(m_FileName), file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EAppError(QCoreApplication::translate("TAppLogger", "无法读取日志文件 %1：%2")
                                .arg(QDir::toNativeSeparators(m_FileName), file.errorString()));
        // Invalid sequences, also one cut off at the end, become U+FFFD and are written back as valid
        // UTF-8 by the next save, as is a file with a byte-order mark.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        if (!bytes.isEmpty())
            m_Content = decoder.decode(bytes);
        const bool clean = !decoder.hasError() && !bytes.startsWith("\xEF\xBB\xBF");
        m_fileLength = clean ? m_Content.size() : -1;
        m_fileBytes = bytes.size();
    } else {
        m_fileLength = 0;
        m_fileBytes = 0;
    }
    m_Loaded = true;
}

void TAppLogger::saveLocked()
{
    if (m_Saved)
        return;
    // Write errors are dropped on purpose: logging must never disturb its caller. m_Saved stays
    // false, so the next append or the destruction writes the whole text again.
    const QFileInfo info(m_FileName);
    if (info.exists() && isReadOnly(info))
        return; // renaming over a read-only file would replace it; it must stay unchanged.

    // Written beside the log and renamed over it, so a reader or a crash always finds a complete
    // file. Not synced: a flush to disk per line made every logged statement wait for the disk.
    QTemporaryFile file(m_FileName + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return;
    const QByteArray bytes = m_Content.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return;
    if (info.exists())
        file.setPermissions(info.permissions());
    file.close();
    // QFile::rename refuses to replace a file; std::filesystem replaces it in one step (rename(2),
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING).
    std::error_code error;
    std::filesystem::rename(QFileInfo(file.fileName()).filesystemFilePath(), info.filesystemFilePath(), error);
    if (error)
        return;
    file.setAutoRemove(false);
    m_Saved = true;
    m_fileLength = m_Content.size();
    m_fileBytes = bytes.size();
}

bool TAppLogger::appendLocked(const QString &text)
{
    const QFileInfo info(m_FileName);
    if (info.exists() ? isReadOnly(info) || info.size() != m_fileBytes : m_fileBytes != 0)
        return false; // read-only, or changed by somebody else: the whole text is written anew
    // One write of the whole line: a reader or a crash finds the file ending with a whole line.
    QFile file(m_FileName);
    const QByteArray bytes = text.toUtf8();
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) &&
                         file.write(bytes) == bytes.size();
    if (!written) {
        m_fileLength = -1; // maybe part of the line arrived: the next save rewrites the whole file
        return false;
    }
    m_fileLength += text.size();
    m_fileBytes += bytes.size();
    m_Saved = true;
    return true;
}

void TAppLogger::trimLocked()
{
    const qsizetype excess = m_Content.size() - MaxContentLength;
    if (excess <= 0)
        return;
    // Removing the oldest lines one by one stops at the first line break that ends at or after
    // `excess`; find that point once and cut once.
    const qsizetype breakAt = m_Content.indexOf(LineBreak, qMax<qsizetype>(0, excess - 2));
    qsizetype cut = breakAt >= 0 ? breakAt + LineBreak.size() : excess;
    // A line cut at its front must not start with the second half of a surrogate pair.
    if (breakAt < 0 && cut < m_Content.size() && m_Content.at(cut).isLowSurrogate())
        ++cut;
    m_Content.remove(0, cut);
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
