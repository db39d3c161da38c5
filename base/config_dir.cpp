#include "base/config_dir.h"

#include "base/app_error.h"
#include "base/build_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace ConfigDir {

QString path()
{
    // Windows: %LOCALAPPDATA%; elsewhere the XDG data home (~/.local/share), its equivalent.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(BuildIdentity::vendorName() + QLatin1Char('/') + BuildIdentity::appTitle()) +
           QLatin1Char('/');
}

QString ensure()
{
    const QString dir = path();
    if (!QDir().mkpath(dir))
        throw EAppError(
            QCoreApplication::translate("ConfigDir", "无法创建配置目录：%1").arg(QDir::toNativeSeparators(dir)));
    return dir;
}

} // namespace ConfigDir
