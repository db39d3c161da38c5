#include "base/app_settings.h"

#include "base/app_error.h"
#include "base/config_dir.h"
#include "base/text_lines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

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

// A server address as the client libraries take it: a host name, an IPv4 or an IPv6 address.
// "host:port", blanks, "/" or "@" are refused (each port has a setting of its own).
bool isHostText(const QString &host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('[')))
        return false;
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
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
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EAppError(tr("无法读取设置文件 %1").arg(QDir::toNativeSeparators(filePath)));
        parse(lines(bytes));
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

    // A server address. An IPv6 address may be written in brackets, as a URL has it; the brackets
    // are taken off here and put back only where a URL is made.
    void host(const char *key, QString &value)
    {
        const Entry *entry = find(key);
        if (!entry)
            return;
        QString host = entry->value;
        if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) &&
            host.contains(QLatin1Char(':')))
            host = host.mid(1, host.size() - 2);
        if (!isHostText(host))
            throw EAppError(tr("设置 %1 的值“%2”不是主机名或 IP 地址（端口请写在它自己的设置里），设置文件：%3")
                                .arg(QLatin1String(key), entry->value, QDir::toNativeSeparators(m_filePath)));
        value = host;
    }

    // A client character set: only the utf8 family can carry the driver's UTF-8 texts.
    void charset(const char *key, QString &value)
    {
        const Entry *entry = find(key);
        if (!entry)
            return;
        if (!AppSettings::isUtf8Charset(entry->value))
            throw EAppError(tr("设置 %1 的值“%2”无效（只能是 utf8、utf8mb3 或 utf8mb4：程序按 UTF-8 收发文字），"
                               "设置文件：%3")
                                .arg(QLatin1String(key), entry->value, QDir::toNativeSeparators(m_filePath)));
        value = entry->value;
    }

private:
    struct Entry
    {
        QString value;
        bool validUtf8 = true;
    };

    struct Line
    {
        QString text;
        bool validText = true;
    };

    QString fileName() const { return QDir::toNativeSeparators(m_filePath); }

    // The file's lines, ended by CR LF, LF or a lone CR. Notepad's "Unicode" and PowerShell's ">"
    // write UTF-16 with a byte-order mark; everything else is taken as UTF-8 (with or without its
    // mark), decoded line by line so that a value in another encoding is reported by its key.
    QList<Line> lines(const QByteArray &bytes) const
    {
        const TDecodedText decoded = decodeTextLines(bytes);
        QList<Line> result;
        for (const TDecodedLine &line : decoded.lines) {
            // A cut UTF-16 file is refused as a whole; a UTF-8 value in another encoding by its key.
            if (decoded.utf16 && !line.valid)
                throw EAppError(tr("设置文件 %1 不是完整的 UTF-16 文本，请把它存为 UTF-8").arg(fileName()));
            result.append({line.text, line.valid});
        }
        return result;
    }

    void parse(const QList<Line> &lines)
    {
        bool inGeneral = true; // keys above the first section belong to [General]
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QStringView text = trimmedBlanks(lines[i].text);
            // NUL characters: UTF-16 saved without its mark, or a damaged file. A C string would
            // end at the NUL, so no value can hold one.
            if (text.contains(QChar(0)))
                throw EAppError(tr("设置文件 %1 第 %2 行含有 NUL 字符：请把设置文件存为 UTF-8（或带字节顺序标记的 "
                                   "UTF-16）")
                                    .arg(fileName())
                                    .arg(i + 1));
            if (text.isEmpty() || text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#')))
                continue;
            const qsizetype eq = text.indexOf(QLatin1Char('='));
            // A byte-order mark inside a key (two files joined, an editor's stray mark) would make
            // the key silently unknown and its default apply.
            if (text.left(eq < 0 ? text.size() : eq).contains(QChar(0xFEFF)))
                throw EAppError(tr("设置文件 %1 第 %2 行的键名中含有看不见的字节顺序标记（U+FEFF），请删除它")
                                    .arg(fileName())
                                    .arg(i + 1));
            if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
                inGeneral = trimmedBlanks(text.mid(1, text.size() - 2))
                                .compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
                continue;
            }
            if (!inGeneral || eq <= 0)
                continue;
            QStringView value = trimmedBlanks(text.mid(eq + 1));
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            // A later line for the same key wins, as it did with QSettings.
            m_entries.insert(trimmedBlanks(text.left(eq)).toString().toLower(),
                             Entry{value.toString(), lines[i].validText});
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
    r.host("ErpDbHost", s.ErpDbHost);
    r.host("ErpDbHostForTErpDB", s.ErpDbHostForTErpDB);
    r.number("ErpDbPort", s.ErpDbPort, 1, 65535);
    r.text("ErpDbName", s.ErpDbName);
    r.text("ErpDbUser", s.ErpDbUser);
    r.text("ErpDbPassword", s.ErpDbPassword);
    r.charset("ErpDbCharset", s.ErpDbCharset);
    r.number("ErpDbConnectTimeoutSeconds", s.ErpDbConnectTimeoutSeconds, 1, 300);
    r.number("ErpDbReadWriteTimeoutSeconds", s.ErpDbReadWriteTimeoutSeconds, 3, 600);
    r.text("GateAddress", s.GateAddress);
    s.ErpHttpHost = s.ErpDbHostForTErpDB;
    r.host("ErpHttpHost", s.ErpHttpHost);
    r.number("ErpHttpPort", s.ErpHttpPort, 1, 65535);
    r.number("ErpHttpTimeoutSeconds", s.ErpHttpTimeoutSeconds, 1, 3600);
    r.host("SoftwareLibHost", s.SoftwareLibHost);
    r.number("SoftwareLibPort", s.SoftwareLibPort, 1, 65535);
    r.text("SoftwareLibName", s.SoftwareLibName);
    r.text("SoftwareLibUser", s.SoftwareLibUser);
    r.text("SoftwareLibPassword", s.SoftwareLibPassword);
    r.charset("SoftwareLibCharset", s.SoftwareLibCharset);
    r.number("SoftwareLibConnectTimeoutSeconds", s.SoftwareLibConnectTimeoutSeconds, 1, 60);
    r.number("SoftwareLibReadWriteTimeoutSeconds", s.SoftwareLibReadWriteTimeoutSeconds, 1, 600);
    return s;
}

namespace AppSettings {
const TAppSettings &current() { return installed(); }
void install(const TAppSettings &settings) { installed() = settings; }

bool isUtf8Charset(const QString &name)
{
    const QString n = name.trimmed();
    for (const char *accepted : {"utf8", "utf8mb3", "utf8mb4"})
        if (n.compare(QLatin1String(accepted), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace AppSettings
