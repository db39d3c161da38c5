/*
 * Turns database errors into a sentence for the user and keeps the original message below it.
 * errorSentence looks the number up in kSentences and calls the function of the matching row. That
 * function may pick a column, value or user out of the server's text by pattern and ask the
 * caller's context for the field's label and limits. Where a detail is not found the sentence
 * becomes more general, and an unknown number gives an empty one. fieldFacts derives such limits
 * from a QSqlField.
 */
#include "database/error_sentences.h"

#include "database/sql_connection.h"

#include "base/app_settings.h"

#include <QRegularExpression>
#include <QSqlField>

#include <array>
#include <limits>

namespace {

// Holds references only, so it is valid just for the one sentence call it is built for in
// errorSentence.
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
    // A label that only repeats the column name counts as none; the name is then marked as a
    // field, so pt_code reads 字段“pt_code”.
    if (facts.label.isEmpty() || facts.label == column)
        facts.label = QStringLiteral("字段“%1”").arg(column);
    return facts;
}

QString address(const TDbServer &server)
{
    if (server.host.isEmpty())
        return {};
    // A colon in the host means an IPv6 address, which needs brackets to keep the port apart:
    // "::1" with port 3306 gives "[::1]:3306". A port of 0 is left out.
    const QString host = server.host.contains(u':') ? u'[' + server.host + u']' : server.host;
    return server.port > 0 ? QStringLiteral("%1:%2").arg(host).arg(server.port) : host;
}

// 1062: "Duplicate entry 'A01' for key 'uk_paper_tube_code'" (MySQL 8 writes "table.key").
QString duplicate(const TErrorFacts &f)
{
    // The captures are greedy, so a value with a quote in it survives: 'O'Neil' for key 'uk_name'
    // gives O'Neil.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Duplicate entry '(.*)' for key '(.*)'")).match(f.serverText);
    if (!match.hasMatch())
        return QStringLiteral("这个值已经存在");
    const QString value = match.captured(1);
    QString column = f.context.columnHolding ? f.context.columnHolding(value) : QString();
    // From "paper.pt_code" the last section, pt_code, is tried as a column. It is taken only when
    // the context has a label for it that differs from the key itself, so an index name such as
    // uk_paper_tube_code is not shown as a field.
    if (column.isEmpty()) {
        // A key named after its column tells the field as well.
        const QString key = match.captured(2).section(u'.', -1);
        const QString label = f.context.field ? f.context.field(key).label : QString();
        if (!label.isEmpty() && label != key)
            column = key;
    }
    if (column.isEmpty())
        return QStringLiteral("%1 已经存在").arg(value);
    // Both texts go in with one arg() call, so a "%1" inside the label or value is not taken for a
    // place marker.
    return QStringLiteral("%1 %2 已经存在").arg(factsOf(f.context, column).label, value);
}

// 1406: "Data too long for column 'pt_code' at row 1".
QString tooLong(const TErrorFacts &f)
{
    const QString column = capture(f.serverText, QStringLiteral("for column '(.*)' at row"));
    if (column.isEmpty())
        return QStringLiteral("输入的内容太长");
    const TFieldFacts facts = factsOf(f.context, column);
    // 0 means the limit is not known, and the sentence then leaves the number out.
    if (facts.maxChars > 0)
        return QStringLiteral("%1太长：最多 %2 个字符").arg(facts.label).arg(facts.maxChars);
    return QStringLiteral("%1太长").arg(facts.label);
}

// 1264: "Out of range value for column 'pt_weight' at row 1".
QString outOfRange(const TErrorFacts &f)
{
    const QString column = capture(f.serverText, QStringLiteral("for column '(.*)' at row"));
    if (column.isEmpty())
        return QStringLiteral("输入的数值超出了范围");
    const TFieldFacts facts = factsOf(f.context, column);
    if (!facts.range.isEmpty())
        return QStringLiteral("%1超出了范围：只能是 %2").arg(facts.label, facts.range);
    return QStringLiteral("%1超出了范围").arg(facts.label);
}

// 2002, 2003 (cannot connect), 2006, 2013 (connection lost).
QString unreachable(const TErrorFacts &f)
{
    const QString where = address(f.server);
    return (where.isEmpty() ? QStringLiteral("无法连接 ERP 数据库服务器")
                            : QStringLiteral("无法连接 ERP 数据库服务器 %1").arg(where)) +
           QStringLiteral("，程序会在下一次操作时重新连接");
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
// connect, 2006 and 2013: connection lost; 1205: lock wait time-out, 1213: deadlock).
constexpr TSentenceRow kSentences[] = {
    {{1062}, duplicate},    {{1406}, tooLong},      {{1264}, outOfRange}, {{2002, 2003, 2006, 2013}, unreachable},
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
    // Must come before the lookup: 0 also fills the unused places in the codes, so it would match
    // the first row and report a duplicate.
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
    const QString sentence = errorSentence(error.errorCode(), error.message(), error.server(), context);
    return sentence.isEmpty() ? error.message() : sentence + u'\n' + error.message();
}

QString plainExceptionText(const std::exception &error)
{
    // EDatabaseError derives from EAppError, so it has to be tested first; the other way round its
    // sentence would be lost.
    if (const auto *databaseError = dynamic_cast<const EDatabaseError *>(&error))
        return plainErrorText(*databaseError);
    if (const auto *appError = dynamic_cast<const EAppError *>(&error))
        return appError->message();
    return QString::fromLocal8Bit(error.what());
}

QString currentPlainErrorText()
{
    try {
        // Throws the exception being handled once more to learn its type. This works only while a
        // catch block is active; with no current exception, a bare throw ends the program.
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
        // The field length is divided by the bytes per character: 80 at 4 bytes gives 20
        // characters. A refused character set gives 0 bytes, and the check below then skips the
        // division and leaves the limit unset.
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
    // A missing answer does not prove that the update failed, so the sentence asks the user to
    // refresh and check.
    return QStringLiteral("ERP 在 %1 秒内没有回答：工艺单可能已经更新，请刷新后核对").arg(seconds);
}

QString erpRefusedSentence(const QString &reason) { return QStringLiteral("ERP 拒绝了这次更新：%1").arg(reason); }
