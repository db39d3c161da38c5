#include "model/erp_change_log.h"

#include "log/app_logger.h"

#include <QStringList>

namespace {

// A text in double quotes: a quote or a backslash behind a backslash; line breaks, tabs, control and
// formatting characters (bidirectional overrides included) and stray surrogates as escapes.
QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        switch (c.unicode()) {
        case u'"': out += QStringLiteral("\\\""); continue;
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

QString answerText(const TErpChangeRecord &change)
{
    using Answer = TErpChangeRecord::Answer;
    switch (change.answer) {
    case Answer::Applied: return QStringLiteral("已更新");
    case Answer::Failed: return QStringLiteral("失败 ") + quoted(change.answerText);
    case Answer::Lost: return QStringLiteral("丢失（不知道 ERP 是否已更新） ") + quoted(change.answerText);
    case Answer::FoundApplied: return QStringLiteral("丢失后核对：已更新");
    case Answer::FoundNotApplied: return QStringLiteral("丢失后核对：没有更新");
    case Answer::AppliedEarlier: return QStringLiteral("此前已更新");
    case Answer::Overtaken: return QStringLiteral("此前已更新，但工艺单此后又被修改：不补写纸管使用记录");
    }
    return {};
}

QString usageText(const TErpChangeRecord &change)
{
    switch (change.usage) {
    case TErpChangeRecord::UsageRow::Written: return QStringLiteral("已写入");
    case TErpChangeRecord::UsageRow::Failed: return QStringLiteral("写入失败 ") + quoted(change.usageText);
    case TErpChangeRecord::UsageRow::NotWritten: break;
    }
    return QStringLiteral("未写入");
}

} // namespace

QString erpChangeLogText(const TErpChangeRecord &change)
{
    // Joined, not formatted: a "%1" in a value must stay text.
    const TTechParams &p = change.sent;
    const QStringList fields{
        QStringLiteral("ERP 工艺单更新"),
        QStringLiteral("来源=") + quoted(change.origin),
        QStringLiteral("批号=") + quoted(change.batchNum),
        QStringLiteral("tech_id=") + QString::number(change.techId),
        QStringLiteral("纸管1(p29)=") + quoted(p.p29),
        QStringLiteral("克重1(p320)=") + quoted(p.p320),
        QStringLiteral("纸管2(p299)=") + quoted(p.p299),
        QStringLiteral("克重2(p321)=") + quoted(p.p321),
        QStringLiteral("定重范围(p319)=") + quoted(p.p319),
        QStringLiteral("应答=") + answerText(change),
        QStringLiteral("纸管使用记录=") + usageText(change),
    };
    return fields.join(QLatin1Char(' '));
}

void logErpChange(const TErpChangeRecord &change)
{
    try {
        AppLogger().Info(erpChangeLogText(change));
    } catch (...) {
        // The log file could not be read (see AppLogger): the change and its usage row stand; the
        // next line tries the log again.
    }
}
