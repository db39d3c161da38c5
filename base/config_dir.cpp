#include "base/config_dir.h"

#include "base/app_error.h"
#include "base/build_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace ConfigDir {

namespace {

QString g_dataHomeForTests;

QString dataHome()
{
    if (!g_dataHomeForTests.isEmpty())
        return g_dataHomeForTests;
    // Windows: %LOCALAPPDATA%; elsewhere the XDG data home (~/.local/share), its equivalent.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

[[noreturn]] void cannotCreate(const QString &dir)
{
    throw EAppError(
        QCoreApplication::translate("ConfigDir", "无法创建配置目录：%1").arg(QDir::toNativeSeparators(dir)));
}

} // namespace

QString path()
{
    return QDir(dataHome()).filePath(BuildIdentity::vendorName() + QLatin1Char('/') + BuildIdentity::appTitle()) +
           QLatin1Char('/');
}

QString ensure()
{
    const QString dir = path();
#if defined(Q_OS_WIN)
    // The per-user LocalAppData folder is private to its user already, and what is made inside it
    // inherits that; Qt's permission emulation would only narrow the inherited rights.
    if (!QDir().mkpath(dir))
        cannotCreate(dir);
#else
    // The folder holds the passwords of settings.ini: the vendor and program levels are made for
    // this user alone (0700) from the start, so no other local user ever sees into them.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString base = dataHome();
    if (!QDir().mkpath(base))
        cannotCreate(dir);
    QString level = base;
    for (const QString &name : {BuildIdentity::vendorName(), BuildIdentity::appTitle()}) {
        level = QDir(level).filePath(name);
        if (!QFileInfo(level).isDir() && !QDir().mkdir(level, ownerOnly) && !QFileInfo(level).isDir())
            cannotCreate(dir);
    }
    // A folder made by an earlier version (or by hand) with the usual 0755 is closed as well.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if ((QFileInfo(level).permissions() & others) && !QFile::setPermissions(level, ownerOnly))
        throw EAppError(QCoreApplication::translate("ConfigDir", "无法把配置目录设为只有当前用户可以访问：%1")
                            .arg(QDir::toNativeSeparators(dir)));
#endif
    return dir;
}

void setDataHomeForTests(const QString &folder) { g_dataHomeForTests = folder; }

} // namespace ConfigDir
