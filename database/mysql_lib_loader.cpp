#include "database/mysql_lib_loader.h"

#include "base/app_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("TMySQLLibLoader", text); }

// The path of the library that a loader loaded last, for resolve().
QMutex g_loadedMutex;
QString g_loadedPath;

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

void TMySQLLibLoader::ensureLibraryFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw EAppError(tr("无法创建数据库客户端库目录：%1").arg(QDir::toNativeSeparators(folder)));
    // An existing file is used as it is: neither compared with the resource nor replaced.
    if (QFileInfo::exists(path))
        return;
    QFile resource(QStringLiteral(":/LIBMYSQL"));
    if (!resource.open(QIODevice::ReadOnly))
        throw EAppError(tr("程序中缺少数据库客户端库资源 LIBMYSQL"));
    // Written under a temporary name and renamed at the end, so a failure leaves no half file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw EAppError(tr("无法写入数据库客户端库 %1：%2").arg(QDir::toNativeSeparators(path), out.errorString()));
    const QByteArray bytes = resource.readAll();
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw EAppError(tr("无法写入数据库客户端库 %1：%2").arg(QDir::toNativeSeparators(path), out.errorString()));
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

void TMySQLLibLoader::loadFrom(const QString &configDir)
{
    const QString path = libraryPath(configDir);
    ensureLibraryFile(path);
    setLibraryName(path);
    setEnabled(true);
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
        throw EAppError(
            tr("无法加载数据库客户端库 %1：%2").arg(QDir::toNativeSeparators(m_libraryName), m_library.errorString()));
    try {
        checkVersion();
    } catch (...) {
        m_library.unload();
        throw;
    }
    QMutexLocker lock(&g_loadedMutex);
    g_loadedPath = m_libraryName;
}

void TMySQLLibLoader::checkVersion()
{
    // The driver speaks the C API of MySQL 5.6 and newer clients, which MariaDB Connector/C 3
    // provides; anything else would fail later in obscure ways.
    using GetVersion = unsigned long (*)();
    using GetInfo = const char *(*)();
    const auto version = reinterpret_cast<GetVersion>(m_library.resolve("mysql_get_client_version"));
    const auto info = reinterpret_cast<GetInfo>(m_library.resolve("mysql_get_client_info"));
    const QString path = QDir::toNativeSeparators(m_libraryName);
    if (!version || !info)
        throw EAppError(tr("%1 不是 MySQL 客户端库").arg(path));
    if (!isSupportedClientVersion(version()))
        throw EAppError(tr("数据库客户端库 %1 的版本 %2 不受支持（需要 MySQL 5.6 或更新的客户端库，或 MariaDB "
                           "Connector/C 3 及以上）")
                            .arg(path, QString::fromLatin1(info())));
}

bool TMySQLLibLoader::isSupportedClientVersion(unsigned long version)
{
    // MariaDB Connector/C numbers itself 3xxyy; MySQL clients number themselves 50600 and up.
    return (version >= 30000 && version < 40000) || version >= 50600;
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
