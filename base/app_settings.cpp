#include "base/app_settings.h"

#include "base/app_error.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

class SettingsReader
{
public:
    explicit SettingsReader(const QString &filePath) : m_filePath(filePath), m_ini(filePath, QSettings::IniFormat)
    {
        if (m_ini.status() != QSettings::NoError)
            throw EAppError(tr("无法读取设置文件 %1").arg(QDir::toNativeSeparators(filePath)));
    }

    void text(const char *key, QString &value)
    {
        const QVariant v = m_ini.value(QLatin1String(key));
        if (v.isValid())
            value = v.toString();
    }

    void number(const char *key, int &value, int min, int max)
    {
        const QVariant v = m_ini.value(QLatin1String(key));
        if (!v.isValid())
            return;
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        if (!ok || n < min || n > max)
            throw EAppError(tr("设置 %1 的值“%2”无效（应为 %3 到 %4 的整数），设置文件：%5")
                                .arg(QLatin1String(key), v.toString())
                                .arg(min)
                                .arg(max)
                                .arg(QDir::toNativeSeparators(m_filePath)));
        value = n;
    }

    bool contains(const char *key) const { return m_ini.contains(QLatin1String(key)); }

private:
    static QString tr(const char *text) { return QCoreApplication::translate("TAppSettings", text); }

    QString m_filePath;
    QSettings m_ini;
};

TAppSettings &installed()
{
    static TAppSettings settings;
    return settings;
}

} // namespace

QString TAppSettings::fileName() { return ConfigDir::path() + QStringLiteral("settings.ini"); }

TAppSettings TAppSettings::load(const QString &filePath)
{
    TAppSettings s;
    const QFileInfo info(filePath);
    if (!info.exists())
        return s;
    if (!info.isReadable())
        throw EAppError(QCoreApplication::translate("TAppSettings", "无法读取设置文件 %1")
                            .arg(QDir::toNativeSeparators(filePath)));
    SettingsReader r(filePath);
    r.text("ErpDbHost", s.ErpDbHost);
    r.text("ErpDbHostForTErpDB", s.ErpDbHostForTErpDB);
    r.number("ErpDbPort", s.ErpDbPort, 1, 65535);
    r.text("ErpDbName", s.ErpDbName);
    r.text("ErpDbUser", s.ErpDbUser);
    r.text("ErpDbPassword", s.ErpDbPassword);
    r.text("ErpDbCharset", s.ErpDbCharset);
    r.text("GateAddress", s.GateAddress);
    s.ErpHttpHost = s.ErpDbHostForTErpDB;
    r.text("ErpHttpHost", s.ErpHttpHost);
    r.number("ErpHttpPort", s.ErpHttpPort, 1, 65535);
    r.number("ErpHttpTimeoutSeconds", s.ErpHttpTimeoutSeconds, 1, 3600);
    r.text("SoftwareLibHost", s.SoftwareLibHost);
    r.number("SoftwareLibPort", s.SoftwareLibPort, 1, 65535);
    r.text("SoftwareLibName", s.SoftwareLibName);
    r.text("SoftwareLibUser", s.SoftwareLibUser);
    r.text("SoftwareLibPassword", s.SoftwareLibPassword);
    r.text("SoftwareLibCharset", s.SoftwareLibCharset);
    r.number("SoftwareLibConnectTimeoutSeconds", s.SoftwareLibConnectTimeoutSeconds, 1, 60);
    return s;
}

namespace AppSettings {
const TAppSettings &current() { return installed(); }
void install(const TAppSettings &settings) { installed() = settings; }
} // namespace AppSettings
