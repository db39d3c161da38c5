#include "shell/single_instance.h"

#include "platform/platform.h"
#include "base/app_error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kAckTimeoutMs = 3000;
// How long a later copy waits for a first instance that holds the lock but does not listen (yet).
constexpr int kGiveUpMs = 5000;
constexpr int kRetryMs = 100;
// A hand-over is a command line; anything larger is not one of ours.
constexpr quint32 kMaxFrameBytes = 1024 * 1024;
const QByteArray kAck = QByteArrayLiteral("ACK\n");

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

QByteArray frame(const QStringList &params)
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

} // namespace

TSingleInstance::TSingleInstance(const QString &executableFileName, QObject *parent) : QObject(parent)
{
    const QString key = instanceKey(executableFileName);
#if defined(Q_OS_WIN)
    // Pipe names are machine-wide; the user's key keeps other users' copies apart.
    m_serverName = key + QLatin1Char('-') + Platform::userKey();
    m_lockFileName = QDir(QDir::tempPath()).filePath(m_serverName + QStringLiteral(".lock"));
#else
    // The runtime folder belongs to this user alone (mode 0700), so nobody else can reach the socket.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        throw EAppError(tr("找不到只属于当前用户的运行目录，无法检查本程序是否已在运行。"));
    m_serverName = QDir(dir).filePath(key + QStringLiteral(".sock"));
    m_lockFileName = QDir(dir).filePath(key + QStringLiteral(".lock"));
#endif
}

TSingleInstance::~TSingleInstance()
{
    // Close (and so remove the socket) while still holding the lock: released first, a new first
    // instance could listen on the name and then lose its socket to this close.
    delete m_server;
    m_server = nullptr;
    m_lock.reset();
}

QString TSingleInstance::currentExecutableFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

bool TSingleInstance::start()
{
    return start(QCoreApplication::arguments().mid(1));
}

bool TSingleInstance::start(const QStringList &params)
{
    if (m_started)
        return isServer();

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Connect before anything else: a running first instance must get the parameters.
        if (handOver(params) == HandoverResult::Delivered) {
            m_started = true;
            return false;
        }
        if (tryBecomeServer()) {
            m_started = true;
            return true;
        }
        // The lock holder is still starting (not listening yet) or hangs; the first case passes quickly.
        if (clock.hasExpired(kGiveUpMs))
            throw EAppError(tr("本程序已在运行，但没有响应。请稍后再试。"));
        QThread::msleep(kRetryMs);
    }
}

TSingleInstance::HandoverResult TSingleInstance::handOver(const QStringList &params)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return HandoverResult::NoServer;

    socket.write(frame(params));
    QElapsedTimer clock;
    clock.start();
    // The answer comes once the parameters are queued; without it they may be lost, so say so.
    while (socket.bytesAvailable() < kAck.size()) {
        const qint64 left = kAckTimeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left)))
            throw EAppError(tr("本程序已在运行，但没有响应。请稍后再试。"));
    }
    if (socket.read(kAck.size()) != kAck)
        throw EAppError(tr("本程序已在运行，但回答无法识别。"));
    socket.disconnectFromServer();
    return HandoverResult::Delivered;
}

bool TSingleInstance::tryBecomeServer()
{
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(m_lockFileName);
        // Held for the whole run, so age says nothing; a dead holder is still found by its process id.
        m_lock->setStaleLockTime(0);
    }
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return false;
        throw EAppError(tr("无法建立单实例锁文件：%1").arg(QDir::toNativeSeparators(m_lockFileName)));
    }

    // Only the lock holder may clear a socket left behind by a killed first instance.
    QLocalServer::removeServer(m_serverName);
    auto server = std::make_unique<QLocalServer>();
    // No socket options: with any of them QLocalServer silently takes over a name a live server holds.
    if (!server->listen(m_serverName)) {
        const QString reason = server->errorString();
        m_lock->unlock();
        throw EAppError(tr("无法建立单实例通道 %1：%2").arg(QDir::toNativeSeparators(m_serverName), reason));
    }
    m_server = server.release();
    m_server->setParent(this);
    connect(m_server, &QLocalServer::newConnection, this, &TSingleInstance::acceptConnections);
    return true;
}

void TSingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readHandover(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never completes its message is dropped instead of being kept forever.
        QTimer::singleShot(kAckTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        readHandover(socket);
    }
}

void TSingleInstance::readHandover(QLocalSocket *socket)
{
    quint32 size = 0;
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof size))
        return;
    QDataStream(socket->peek(sizeof size)) >> size;
    if (size > kMaxFrameBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof size + size))
        return;

    socket->skip(sizeof size);
    QDataStream in(socket->read(size));
    in.setVersion(QDataStream::Qt_6_0);
    QStringList params;
    in >> params;
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        socket->abort();
        return;
    }
    // One message per connection: later bytes are not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    m_pending.append(params);
    socket->write(kAck);
    socket->disconnectFromServer();
}

void TSingleInstance::deliverPendingHandovers()
{
    // One at a time, so a handler may call this again or run a nested event loop safely.
    while (!m_pending.isEmpty()) {
        const QStringList params = m_pending.takeFirst();
        emit OnServerReceivedParams(params);
    }
}
