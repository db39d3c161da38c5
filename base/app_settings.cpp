#include "base/app_settings.h"

#include "base/app_error.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("TAppSettings", text); }

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QStringView trimmedBlanks(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The [General] keys of the settings file, read by hand: QSettings takes ",", ";", "\", quotes and
// blanks at either end for syntax, which mangles passwords. Here a value is the text after the first
// "=" with the blanks around it dropped; a value in double quotes is the text between them, as it
// stands. Keys and the section name are matched regardless of case, as Windows does.
class SettingsReader
{
public:
    explicit SettingsReader(const QString &filePath) : m_filePath(filePath)
    {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw EAppError(tr("无法读取设置文件 %1").arg(QDir::toNativeSeparators(filePath)));
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EAppError(tr("无法读取设置文件 %1").arg(QDir::toNativeSeparators(filePath)));
        if (bytes.startsWith("\xEF\xBB\xBF")) // Notepad's UTF-8 mark
            bytes.remove(0, 3);
        parse(bytes);
    }

    void text(const char *key, QString &value)
    {
        if (const Entry *entry = find(key))
            value = entry->value;
    }

    void number(const char *key, int &value, int min, int max)
    {
        const Entry *entry = find(key);
        if (!entry)
            return;
        bool ok = false;
        const int n = entry->value.trimmed().toInt(&ok);
        if (!ok || n < min || n > max)
            throw EAppError(tr("设置 %1 的值“%2”无效（应为 %3 到 %4 的整数），设置文件：%5")
                                .arg(QLatin1String(key), entry->value)
                                .arg(min)
                                .arg(max)
                                .arg(QDir::toNativeSeparators(m_filePath)));
        value = n;
    }

private:
    struct Entry
    {
        QString value;
        bool validUtf8 = true;
    };

    void parse(const QByteArray &bytes)
    {
        bool inGeneral = true; // keys above the first section belong to [General]
        for (QByteArray line : bytes.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decode(line);
            const QStringView text = trimmedBlanks(decoded);
            if (text.isEmpty() || text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#')))
                continue;
            if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
                inGeneral = trimmedBlanks(text.mid(1, text.size() - 2))
                                .compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
                continue;
            }
            const qsizetype eq = text.indexOf(QLatin1Char('='));
            if (!inGeneral || eq <= 0)
                continue;
            QStringView value = trimmedBlanks(text.mid(eq + 1));
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            // A later line for the same key wins, as it did with QSettings.
            m_entries.insert(trimmedBlanks(text.left(eq)).toString().toLower(),
                             Entry{value.toString(), !decode.hasError()});
        }
    }

    const Entry *find(const char *key) const
    {
        const auto it = m_entries.constFind(QString::fromLatin1(key).toLower());
        if (it == m_entries.cend())
            return nullptr;
        if (!it->validUtf8)
            throw EAppError(tr("设置 %1 的值不是 UTF-8 文本（请把设置文件存为 UTF-8），设置文件：%2")
                                .arg(QLatin1String(key), QDir::toNativeSeparators(m_filePath)));
        return &*it;
    }

    QString m_filePath;
    QHash<QString, Entry> m_entries;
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
        throw EAppError(tr("无法读取设置文件 %1").arg(QDir::toNativeSeparators(filePath)));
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
    r.number("SoftwareLibReadWriteTimeoutSeconds", s.SoftwareLibReadWriteTimeoutSeconds, 1, 600);
    return s;
}

namespace AppSettings {
const TAppSettings &current() { return installed(); }
void install(const TAppSettings &settings) { installed() = settings; }
} // namespace AppSettings
