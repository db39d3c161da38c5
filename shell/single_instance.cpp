#include "shell/single_instance.h"

#include "base/app_error.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <optional>

namespace {

// A hand-over is a command line; anything larger is not one of ours.
constexpr qint64 kMaxHandoverBytes = 1024 * 1024;
const QString kHandoverSuffix = QStringLiteral(".handover");
const QString kPartSuffix = QStringLiteral(".part");
// A hand-over is renamed from its partial name at once; one older than this was left by a copy that
// died while writing it.
constexpr qint64 kLeftoverPartSeconds = 60;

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
    // The per-user configuration folder (LocalAppData) is private to the user, made at start before
    // this; the temporary folder may be redirected or shared by a roaming set-up.
    const QString dir = ConfigDir::path();
    const QString name = key;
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

TSingleInstance::StartResult TSingleInstance::start() { return start(QCoreApplication::arguments().mid(1)); }

TSingleInstance::StartResult TSingleInstance::start(const QStringList &params)
{
    if (m_started)
        return m_result;
    m_started = true;
    m_result = handOver(params);
    m_first = m_result == StartResult::First;
    return m_result;
}

TSingleInstance::StartResult TSingleInstance::handOver(const QStringList &params)
{
    if (tryLock())
        return StartResult::First;
    // The lock has a live holder: it takes the hand-over at its next idle tick, within a second.
    const QString mine = leaveHandover(params);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!QFileInfo::exists(mine))
            return StartResult::HandedOver;
        // The holder ended meanwhile: nobody would read the hand-over, and this copy is the first.
        if (tryLock()) {
            QFile::remove(mine);
            return StartResult::First;
        }
        if (clock.elapsed() >= handoverWaitMs)
            break;
        QThread::msleep(50);
    }
    // Not taken in time: the holder hangs or is busy. The hand-over is withdrawn, so that it neither
    // piles up nor brings the window forward long after the user gave up.
    if (QFile::remove(mine) || QFileInfo::exists(mine))
        return StartResult::NotResponding;
    return StartResult::HandedOver; // taken at the last moment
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
    const QString partName = folder.filePath(name + kPartSuffix);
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
    const QDateTime now = QDateTime::currentDateTime();
    for (const QFileInfo &part : folder.entryInfoList({QLatin1Char('*') + kPartSuffix}, QDir::Files | QDir::Hidden)) {
        if (part.lastModified().secsTo(now) > kLeftoverPartSeconds)
            QFile::remove(part.filePath());
    }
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
