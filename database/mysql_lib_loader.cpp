#include "database/mysql_lib_loader.h"

#include "base/app_error.h"

#include "platform/atomic_file.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("TMySQLLibLoader", text); }

// What the user can do about a library that is there but cannot be used. The program replaces a file
// that differs from its own at every start, so this one is its own library, damaged after the start
// or unusable on this machine.
QString removeAdvice() { return tr("请删除这个文件后重新启动本程序，程序会写出自带的数据库客户端库。"); }

// The path of the library that a loader loaded last, for resolve().
QMutex g_loadedMutex;
QString g_loadedPath;

const QString kResource = QStringLiteral(":/LIBMYSQL");

// SHA-256 (hex) and size of a file; false when it cannot be read.
bool hashOfFile(const QString &path, QByteArray &hash, qint64 &size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!sha.addData(&file))
        return false;
    hash = sha.result().toHex();
    size = file.size();
    return true;
}

// Files found equal to the resource in this run, by size and time of change: every TErpDB makes the
// library available again, and reading a few megabytes for each operation would gain nothing.
struct Checked
{
    qint64 size = -1;
    QDateTime modified;
};
QMutex g_checkedMutex;
QHash<QString, Checked> g_checked;

Checked stateOf(const QFileInfo &info) { return {info.size(), info.lastModified()}; }

bool checkedBefore(const QString &path)
{
    const QFileInfo info(path);
    const QMutexLocker lock(&g_checkedMutex);
    const auto it = g_checked.constFind(path);
    return it != g_checked.constEnd() && it->size == info.size() && it->modified == info.lastModified();
}

void rememberChecked(const QString &path)
{
    QFileInfo info(path);
    info.setCaching(false);
    const QMutexLocker lock(&g_checkedMutex);
    g_checked.insert(path, stateOf(info));
}

} // namespace

TMySQLLibLoader::~TMySQLLibLoader()
{
    if (m_library.isLoaded())
        m_library.unload();
}

QString TMySQLLibLoader::libraryFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("libmysql32.dll");
#else
    return QStringLiteral(TK_MYSQL_LIBRARY_FILE_NAME);
#endif
}

QString TMySQLLibLoader::libraryPath(const QString &configDir)
{
    return QDir(configDir).filePath(QStringLiteral("dblib/mysql/") + libraryFileName());
}

QByteArray TMySQLLibLoader::resourceHash()
{
    static const QByteArray hash = [] {
        QByteArray h;
        qint64 size = 0;
        return hashOfFile(kResource, h, size) ? h : QByteArray();
    }();
    return hash;
}

TMySQLLibLoader::FileOutcome TMySQLLibLoader::ensureLibraryFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw EAppError(tr("无法创建数据库客户端库目录：%1").arg(QDir::toNativeSeparators(folder)));
    const QByteArray ownHash = resourceHash();
    if (ownHash.isEmpty())
        throw EAppError(tr("程序中缺少数据库客户端库资源 LIBMYSQL"));
    FileOutcome outcome;
    if (QFileInfo::exists(path)) {
        if (checkedBefore(path))
            return outcome;
        // A file that differs from the resource is replaced: the program this one replaces left a
        // 32-bit library under this name, and an older build of ours one that a fix never reached.
        if (hashOfFile(path, outcome.replacedHash, outcome.replacedSize) && outcome.replacedHash == ownHash) {
            rememberChecked(path);
            return outcome;
        }
        outcome.action = FileOutcome::Action::Replaced;
    } else {
        outcome.action = FileOutcome::Action::Written;
    }
    // Written under a temporary name beside it and renamed over it at the end, so a failure leaves
    // no half file and the file that was there stays as it was.
    QString error;
    const TResourceWrite written = writeResourceFile(kResource, path, &error);
    if (written == TResourceWrite::ResourceMissing)
        throw EAppError(tr("程序中缺少数据库客户端库资源 LIBMYSQL"));
    if (written == TResourceWrite::WriteFailed && outcome.action == FileOutcome::Action::Replaced)
        // Windows keeps a library that a running program has loaded from being replaced.
        throw EAppError(tr("数据库客户端库 %1 与本程序自带的不同，需要替换，但无法替换：%2\n"
                           "如果另一个筒芯管家（或它所替代的旧程序）正在运行，请先关闭它，再启动本程序。")
                            .arg(QDir::toNativeSeparators(path), error));
    if (written == TResourceWrite::WriteFailed)
        throw EAppError(tr("无法写入数据库客户端库 %1：%2").arg(QDir::toNativeSeparators(path), error));
    rememberChecked(path);
    return outcome;
}

TMySQLLibLoader::FileOutcome TMySQLLibLoader::loadFrom(const QString &configDir)
{
    const QString path = libraryPath(configDir);
    const FileOutcome outcome = ensureLibraryFile(path);
    setLibraryName(path);
    setEnabled(true);
    return outcome;
}

void TMySQLLibLoader::setEnabled(bool enabled)
{
    if (!enabled) {
        if (m_library.isLoaded())
            m_library.unload();
        return;
    }
    if (m_library.isLoaded())
        return;
    m_library.setFileName(m_libraryName);
    // Global symbols: the driver plugin loaded later binds to this copy of the library.
    m_library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    if (!m_library.load())
        throw EAppError(tr("无法加载数据库客户端库 %1：%2\n%3")
                            .arg(QDir::toNativeSeparators(m_libraryName), m_library.errorString(), removeAdvice()));
    try {
        checkVersion();
    } catch (...) {
        m_library.unload();
        throw;
    }
    QMutexLocker lock(&g_loadedMutex);
    g_loadedPath = m_libraryName;
}

namespace {

QString familyName(bool mariaDbConnector)
{
    return mariaDbConnector ? QStringLiteral("MariaDB Connector/C") : QStringLiteral("MySQL");
}

} // namespace

void TMySQLLibLoader::checkVersion()
{
    // Qt's driver uses the structures and options of the client library it was built on; a library
    // of the other family (or another major release) answers the same C API and fails later in
    // obscure ways. Only MariaDB Connector/C exports mariadb_get_infov.
    using GetVersion = unsigned long (*)();
    using GetInfo = const char *(*)();
    const auto version = reinterpret_cast<GetVersion>(m_library.resolve("mysql_get_client_version"));
    const auto info = reinterpret_cast<GetInfo>(m_library.resolve("mysql_get_client_info"));
    const bool mariaDbConnector = m_library.resolve("mariadb_get_infov") != nullptr;
    const QString path = QDir::toNativeSeparators(m_libraryName);
    if (!version || !info)
        throw EAppError(tr("%1 不是 MySQL 客户端库\n%2").arg(path, removeAdvice()));
    if (!isSupportedClient(version(), mariaDbConnector))
        throw EAppError(
            tr("数据库客户端库 %1 是 %2 %3，而程序的数据库驱动是为 %4 编译的，不能使用\n%5")
                .arg(path, familyName(mariaDbConnector), QString::fromLatin1(info()), driverClient(), removeAdvice()));
    // Windows binds the driver's calls to this library at their first use: one it lacks would end
    // the program there, so such a library is refused now.
    const QStringList missing = Platform::missingDelayLoadImports(m_libraryName);
    if (!missing.isEmpty())
        throw EAppError(tr("数据库客户端库 %1 缺少程序需要的函数 %2，不能使用\n%3")
                            .arg(path, missing.join(QStringLiteral(", ")), removeAdvice()));
}

QString TMySQLLibLoader::driverClient()
{
#if TK_MYSQL_CLIENT_MARIADB
    return QStringLiteral("MariaDB Connector/C %1.x").arg(TK_MYSQL_CLIENT_SONAME_MAJOR);
#else
    return QStringLiteral("MySQL 5.6 或更新的客户端库");
#endif
}

bool TMySQLLibLoader::isSupportedClient(unsigned long version, bool mariaDbConnector)
{
#if TK_MYSQL_CLIENT_MARIADB
    // Connector/C numbers itself after its soname: libmariadb.so.3 is 3xxyy.
    return mariaDbConnector && version / 10000 == TK_MYSQL_CLIENT_SONAME_MAJOR;
#else
    // MySQL's own clients number themselves 50600 and up.
    return !mariaDbConnector && version >= 50600;
#endif
}

QString TMySQLLibLoader::loadedPath()
{
    QMutexLocker lock(&g_loadedMutex);
    return g_loadedPath;
}

QFunctionPointer TMySQLLibLoader::resolve(const char *symbol)
{
    QString path;
    {
        QMutexLocker lock(&g_loadedMutex);
        path = g_loadedPath;
    }
    if (path.isEmpty())
        return nullptr;
    // Already loaded: this only looks the symbol up.
    return QLibrary::resolve(path, symbol);
}
