#include "shell/single_instance.h"

#include "platform/platform.h"
#include "base/app_error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <optional>

namespace {

// A hand-over is a command line; anything larger is not one of ours.
constexpr qint64 kMaxHandoverBytes = 1024 * 1024;
const QString kHandoverSuffix = QStringLiteral(".handover");

// The meeting point is named by a hash of the file name, so no file name can reach outside the
// private folder or collide with another program's names.
QString instanceKey(const QString &executableFileName)
{
#if defined(Q_OS_WIN)
    // Windows file names ignore case: TUBE_KEEPER.EXE and tube_keeper.exe are the same program.
    const QString name = executableFileName.toLower();
#else
    const QString name = executableFileName;
#endif
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("tube_keeper-") + QString::fromLatin1(hash);
}

QByteArray encode(const QStringList &params)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << params;

    QByteArray message;
    QDataStream header(&message, QIODevice::WriteOnly);
    header << static_cast<quint32>(payload.size());
    return message + payload;
}

std::optional<QStringList> decode(const QByteArray &message)
{
    QDataStream in(message);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 size = 0;
    in >> size;
    if (in.status() != QDataStream::Ok || qint64(size) != message.size() - qint64(sizeof size))
        return std::nullopt;
    QStringList params;
    in >> params;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return params;
}

} // namespace

TSingleInstance::TSingleInstance(const QString &executableFileName, QObject *parent) : QObject(parent)
{
    const QString key = instanceKey(executableFileName);
#if defined(Q_OS_WIN)
    // The temporary folder is the user's own; the user's key keeps shared set-ups apart all the same.
    const QString dir = QDir::tempPath();
    const QString name = key + QLatin1Char('-') + Platform::userKey();
#else
    // The runtime folder belongs to this user alone (mode 0700), so nobody else can leave hand-overs.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        throw EAppError(tr("找不到只属于当前用户的运行目录，无法检查本程序是否已在运行。"));
    const QString name = key;
#endif
    m_lockFileName = QDir(dir).filePath(name + QStringLiteral(".lock"));
    m_handoverFolder = QDir(dir).filePath(name + QStringLiteral(".handover"));
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::currentExecutableFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

bool TSingleInstance::start() { return start(QCoreApplication::arguments().mid(1)); }

bool TSingleInstance::start(const QStringList &params)
{
    if (m_started)
        return m_first;
    m_started = true;
    if (tryLock()) {
        m_first = true;
        return true;
    }
    // The lock has a live holder. Nothing waits for it to answer: it reads the hand-over when it is free.
    const QString mine = leaveHandover(params);
    // The holder may have ended meanwhile; then nobody would read it, and this copy is the first.
    if (tryLock()) {
        QFile::remove(mine);
        m_first = true;
    }
    return m_first;
}

bool TSingleInstance::tryLock()
{
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(m_lockFileName);
        // Held for the whole run, so age says nothing; a dead holder is still found by its process id.
        m_lock->setStaleLockTime(0);
    }
    if (m_lock->tryLock(0))
        return true;
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    throw EAppError(tr("无法建立单实例锁文件：%1").arg(QDir::toNativeSeparators(m_lockFileName)));
}

QString TSingleInstance::leaveHandover(const QStringList &params)
{
    const auto failed = [this](const QString &reason) {
        return EAppError(
            tr("无法把启动参数交给正在运行的本程序（%1）：%2").arg(QDir::toNativeSeparators(m_handoverFolder), reason));
    };
    QDir folder(m_handoverFolder);
    if (!folder.exists() &&
        !QDir().mkdir(m_handoverFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) &&
        !folder.exists())
        throw failed(tr("无法建立目录"));

    // Names sort by time, so the first copy delivers in start order; the random part keeps two
    // copies started in the same millisecond apart.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QString partName = folder.filePath(name + QStringLiteral(".part"));
    const QString finalName = folder.filePath(name + kHandoverSuffix);
    QFile file(partName);
    const QByteArray message = encode(params);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw failed(file.errorString());
    if (file.write(message) != message.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        throw failed(reason);
    }
    file.close();
    // Renamed only when complete, so the reader never sees half a hand-over.
    if (!QFile::rename(partName, finalName)) {
        QFile::remove(partName);
        throw failed(tr("无法改名"));
    }
    return finalName;
}

void TSingleInstance::deliverPendingHandovers()
{
    if (!m_first)
        return;
    const QDir folder(m_handoverFolder);
    const QStringList names =
        folder.entryList({QLatin1Char('*') + kHandoverSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    // Each file is removed before its signal, so a handler may call this again or run a nested
    // event loop safely: a file already taken simply fails to open.
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray message = file.size() <= kMaxHandoverBytes ? file.readAll() : QByteArray();
        file.close();
        if (!file.remove())
            continue;
        // A file that is not one of ours is dropped.
        if (const std::optional<QStringList> params = decode(message))
            emit OnServerReceivedParams(*params);
    }
}
