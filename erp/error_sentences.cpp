#include "erp/error_sentences.h"

#include "database/sql_connection.h"

#include "base/app_settings.h"

#include <QRegularExpression>
#include <QSqlField>

#include <array>
#include <limits>

namespace {

struct TErrorFacts
{
    const QString &serverText;
    const TDbServer &server;
    const TErrorContext &context;
};

// The first capture of pattern in text; empty when it does not match.
QString capture(const QString &text, const QString &pattern, int group = 1)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    return match.hasMatch() ? match.captured(group) : QString();
}

TFieldFacts factsOf(const TErrorContext &context, const QString &column)
{
    TFieldFacts facts = context.field ? context.field(column) : TFieldFacts{};
    if (facts.label.isEmpty() || facts.label == column)
        facts.label = QStringLiteral("字段“%1”").arg(column);
    return facts;
}

QString address(const TDbServer &server)
{
    if (server.host.isEmpty())
        return {};
    const QString host = server.host.contains(u':') ? u'[' + server.host + u']' : server.host;
    return server.port > 0 ? QStringLiteral("%1:%2").arg(host).arg(server.port) : host;
}

// The column an error names after `lead` (a pattern): 'pt_code' (MySQL, and MariaDB for most
// errors) or `newcrm`.`yt_paper_tube`.`pt_code` (MariaDB for a value of the wrong kind); the last
// one, as a value the user typed comes before it. Empty when none.
QString columnNamed(const QString &text, const QString &lead)
{
    const QRegularExpression re(lead + QStringLiteral(" (?:'([^']*)'|(?:`[^`]*`\\.)*`([^`]*)`)"));
    QString column;
    for (QRegularExpressionMatchIterator it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        column = match.hasCaptured(1) ? match.captured(1) : match.captured(2);
    }
    return column;
}

// 1062: "Duplicate entry 'A01' for key 'uk_paper_tube_code'" (MySQL 8 writes "table.key").
QString duplicate(const TErrorFacts &f)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Duplicate entry '(.*)' for key '(.*)'")).match(f.serverText);
    if (!match.hasMatch())
        return QStringLiteral("这个值已经存在");
    const QString value = match.captured(1);
    QString column = f.context.columnHolding ? f.context.columnHolding(value) : QString();
    if (column.isEmpty()) {
        // A key named after its column tells the field as well.
        const QString key = match.captured(2).section(u'.', -1);
        const QString label = f.context.field ? f.context.field(key).label : QString();
        if (!label.isEmpty() && label != key)
            column = key;
    }
    if (column.isEmpty())
        return QStringLiteral("%1 已经存在").arg(value);
    return QStringLiteral("%1 %2 已经存在").arg(factsOf(f.context, column).label, value);
}

// 1406: "Data too long for column 'pt_code' at row 1".
QString tooLong(const TErrorFacts &f)
{
    const QString column = columnNamed(f.serverText, QStringLiteral("for column"));
    if (column.isEmpty())
        return QStringLiteral("输入的内容太长");
    const TFieldFacts facts = factsOf(f.context, column);
    if (facts.maxChars > 0)
        return QStringLiteral("%1太长：最多 %2 个字符").arg(facts.label).arg(facts.maxChars);
    return QStringLiteral("%1太长").arg(facts.label);
}

// 1264: "Out of range value for column 'pt_weight' at row 1".
QString outOfRange(const TErrorFacts &f)
{
    const QString column = columnNamed(f.serverText, QStringLiteral("for column"));
    if (column.isEmpty())
        return QStringLiteral("输入的数值超出了范围");
    const TFieldFacts facts = factsOf(f.context, column);
    if (!facts.range.isEmpty())
        return QStringLiteral("%1超出了范围：只能是 %2").arg(facts.label, facts.range);
    return QStringLiteral("%1超出了范围").arg(facts.label);
}

// What a strict session refuses that a lax one would have replaced with an empty value, a zero or a
// part of the value (the program adds STRICT_TRANS_TABLES to every session).

// 1364: "Field 'pt_code' doesn't have a default value" (a new row without it);
// 1048: "Column 'pt_weight' cannot be null" (a value cleared).
QString missing(const TErrorFacts &f)
{
    QString column = columnNamed(f.serverText, QStringLiteral("^Field"));
    if (column.isEmpty())
        column = columnNamed(f.serverText, QStringLiteral("^Column"));
    if (column.isEmpty())
        return QStringLiteral("有必须填写的内容没有填写");
    return QStringLiteral("%1不能为空，请填写").arg(factsOf(f.context, column).label);
}

// 1366: "Incorrect integer value: 'abc' for column 'pt_weight' at row 1" (MariaDB names the column
// `db`.`table`.`column`); "Incorrect string value: '\xF0\x9F\x8C\xB8' for column …" is a
// character that the column's character set cannot hold.
QString wrongKind(const TErrorFacts &f)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Incorrect (\\w+) value: '(.*)' for column")).match(f.serverText);
    const QString column = columnNamed(f.serverText, QStringLiteral("for column"));
    if (!match.hasMatch() || column.isEmpty())
        return QStringLiteral("输入的值不正确");
    const TFieldFacts facts = factsOf(f.context, column);
    const QString kind = match.captured(1).toLower();
    if (kind == u"string")
        return QStringLiteral("%1含有数据库不能保存的字符（例如表情符号）").arg(facts.label);
    if (kind == u"integer" || kind == u"decimal" || kind == u"double")
        return QStringLiteral("%1的值“%2”不是数字").arg(facts.label, match.captured(2)) +
               (facts.range.isEmpty() ? QString() : QStringLiteral("：只能是 %1").arg(facts.range));
    return QStringLiteral("%1的值“%2”不正确").arg(facts.label, match.captured(2));
}

// 1292: "Incorrect date value: '2026-13-01' for column 'start_date' at row 1" (also datetime, time,
// timestamp); "Truncated incorrect DOUBLE value: 'abc'" when a value is compared with a number.
QString wrongDate(const TErrorFacts &f)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Incorrect (\\w+) value: '(.*)' for column")).match(f.serverText);
    const QString column = columnNamed(f.serverText, QStringLiteral("for column"));
    if (!match.hasMatch() || column.isEmpty()) {
        const QString value = capture(f.serverText, QStringLiteral("^Truncated incorrect \\w+ value: '(.*)'$"));
        return value.isEmpty() ? QStringLiteral("输入的值不正确") : QStringLiteral("值“%1”不正确").arg(value);
    }
    const QString kind = match.captured(1).toLower();
    const QString what = kind == u"date"                               ? QStringLiteral("日期")
                         : kind == u"time"                             ? QStringLiteral("时间")
                         : kind == u"datetime" || kind == u"timestamp" ? QStringLiteral("日期时间")
                                                                       : QString();
    const QString label = factsOf(f.context, column).label;
    if (what.isEmpty())
        return QStringLiteral("%1的值“%2”不正确").arg(label, match.captured(2));
    return QStringLiteral("%1的值“%2”不是正确的%3").arg(label, match.captured(2), what);
}

// 1265: "Data truncated for column 'pt_weight' at row 1": a value that the column could take only in
// part ("12abc" for a number, a choice the column does not list).
QString truncated(const TErrorFacts &f)
{
    const QString column = columnNamed(f.serverText, QStringLiteral("for column"));
    if (column.isEmpty())
        return QStringLiteral("输入的值不正确");
    const TFieldFacts facts = factsOf(f.context, column);
    if (!facts.range.isEmpty())
        return QStringLiteral("%1的值不正确：只能是 %2 的整数").arg(facts.label, facts.range);
    return QStringLiteral("%1的值不正确").arg(facts.label);
}

// 2002, 2003 (cannot connect), 2006, 2013 (connection lost).
QString unreachable(const TErrorFacts &f)
{
    const QString where = address(f.server);
    return (where.isEmpty() ? QStringLiteral("无法连接 ERP 数据库服务器")
                            : QStringLiteral("无法连接 ERP 数据库服务器 %1").arg(where)) +
           QStringLiteral("，程序会在下一次操作时重新连接");
}

// A connect that ran out of its time-out: the server neither refused nor answered (switched off, the
// network or a firewall dropping the packets, a server that never greets).
QString connectTimedOut(int seconds, const TDbServer &server)
{
    const QString where = address(server);
    return QStringLiteral(
               "ERP 数据库服务器%1在 %2 秒内没有应答，无法连接（服务器可能没有开机，或网络不通），请稍后重试")
        .arg(where.isEmpty() ? QString() : u' ' + where + u' ')
        .arg(seconds);
}

// 1045: "Access denied for user 'root'@'10.1.2.3' (using password: YES)".
QString accessDenied(const TErrorFacts &f)
{
    QString user = f.server.user;
    if (user.isEmpty())
        user = capture(f.serverText, QStringLiteral("for user '([^']*)'"));
    const QString where = address(f.server);
    return QStringLiteral("ERP 数据库服务器%1拒绝了用户 %2 的登录（用户名或密码不对），请检查 settings.ini")
        .arg(where.isEmpty() ? QString() : u' ' + where + u' ', user);
}

// 1205 (lock wait time-out), 1213 (deadlock).
QString locked(const TErrorFacts &) { return QStringLiteral("数据正被其他人修改，请稍后重试"); }

struct TSentenceRow
{
    std::array<int, 4> codes; // unused places are 0, which is no error number
    QString (*sentence)(const TErrorFacts &);
};

// The table: server and client-library error numbers and their sentences (2002 and 2003: cannot
// connect, 2006 and 2013: connection lost; 1205: lock wait time-out, 1213: deadlock; 1364 and 1048:
// a value missing; 1366, 1292 and 1265: a value of the wrong kind, date or form).
constexpr TSentenceRow kSentences[] = {
    {{1062}, duplicate},    {{1406}, tooLong},      {{1264}, outOfRange}, {{1364, 1048}, missing},
    {{1366}, wrongKind},    {{1292}, wrongDate},    {{1265}, truncated},  {{2002, 2003, 2006, 2013}, unreachable},
    {{1045}, accessDenied}, {{1205, 1213}, locked},
};

// The most bytes one character takes in the session's character set (MySQL's mbmaxlen): the
// program's sessions speak utf8mb4 whatever member of the utf8 family the setting names; 0 for a
// setting the connection would refuse.
int bytesPerCharacter(const QString &charsetSetting) { return AppSettings::isUtf8Charset(charsetSetting) ? 4 : 0; }

template <class T> QString rangeOf()
{
    return QStringLiteral("%1 到 %2").arg(std::numeric_limits<T>::min()).arg(std::numeric_limits<T>::max());
}

} // namespace

QString errorSentence(int code, const QString &serverText, const TDbServer &server, const TErrorContext &context)
{
    if (code == 0)
        return {};
    for (const TSentenceRow &row : kSentences)
        for (const int c : row.codes)
            if (c == code)
                return row.sentence({serverText, server, context});
    return {};
}

QString plainErrorText(const EDatabaseError &error, const TErrorContext &context)
{
    const QString sentence = error.connectTimedOutSeconds() > 0
                                 ? connectTimedOut(error.connectTimedOutSeconds(), error.server())
                                 : errorSentence(error.errorCode(), error.message(), error.server(), context);
    return sentence.isEmpty() ? error.message() : sentence + u'\n' + error.message();
}

QString plainExceptionText(const std::exception &error)
{
    if (const auto *databaseError = dynamic_cast<const EDatabaseError *>(&error))
        return plainErrorText(*databaseError);
    if (const auto *appError = dynamic_cast<const EAppError *>(&error))
        return appError->message();
    return QString::fromLocal8Bit(error.what());
}

QString currentPlainErrorText()
{
    try {
        throw;
    } catch (const EDatabaseError &e) {
        return plainErrorText(e);
    } catch (...) {
        return currentErrorText();
    }
}

TFieldFacts fieldFacts(const QSqlField &field, const QString &label, const QString &charset)
{
    TFieldFacts facts;
    facts.label = label;
    switch (field.metaType().id()) {
    case QMetaType::SChar:
    case QMetaType::Char: facts.range = rangeOf<qint8>(); break;
    case QMetaType::UChar: facts.range = rangeOf<quint8>(); break;
    case QMetaType::Short: facts.range = rangeOf<qint16>(); break;
    case QMetaType::UShort: facts.range = rangeOf<quint16>(); break;
    case QMetaType::Int: facts.range = rangeOf<qint32>(); break;
    case QMetaType::UInt: facts.range = rangeOf<quint32>(); break;
    case QMetaType::LongLong: facts.range = rangeOf<qint64>(); break;
    case QMetaType::ULongLong: facts.range = rangeOf<quint64>(); break;
    case QMetaType::QString: {
        const int bytes = bytesPerCharacter(charset);
        if (field.length() > 0 && bytes > 0)
            facts.maxChars = field.length() / bytes;
        break;
    }
    default: break;
    }
    return facts;
}

QString erpNoAnswerSentence(int seconds)
{
    return QStringLiteral("ERP 在 %1 秒内没有回答：工艺单可能已经更新，请刷新后核对").arg(seconds);
}

QString erpRefusedSentence(const QString &reason) { return QStringLiteral("ERP 拒绝了这次更新：%1").arg(reason); }
