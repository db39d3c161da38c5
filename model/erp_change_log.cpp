/*
 * Turns one change record into a single line of space-separated fields and hands it to the
 * application log at INFO level. erpChangeLogText builds the line from the record alone, with
 * answerText and usageText wording its last two fields; logErpChange writes it and lets no
 * exception reach its caller.
 */
#include "model/erp_change_log.h"

#include "log/app_logger.h"

#include "base/log_text.h"

#include <QStringList>

namespace {

// Only Failed and Lost add change.answerText; with the other answers a text set there does not
// reach the log.
QString answerText(const TErpChangeRecord &change)
{
    using Answer = TErpChangeRecord::Answer;
    switch (change.answer) {
    case Answer::Applied: return QStringLiteral("已更新");
    case Answer::Failed: return QStringLiteral("失败 ") + quotedForLog(change.answerText);
    case Answer::Lost: return QStringLiteral("丢失（不知道 ERP 是否已更新） ") + quotedForLog(change.answerText);
    case Answer::FoundApplied: return QStringLiteral("丢失后核对：已更新");
    case Answer::FoundNotApplied: return QStringLiteral("丢失后核对：没有更新");
    case Answer::AppliedEarlier: return QStringLiteral("此前已更新");
    case Answer::Overtaken: return QStringLiteral("此前已更新，但工艺单此后又被修改：不补写纸管使用记录");
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new Answer is left out.
    return {};
}

QString usageText(const TErpChangeRecord &change)
{
    switch (change.usage) {
    case TErpChangeRecord::UsageRow::Written: return QStringLiteral("已写入");
    case TErpChangeRecord::UsageRow::Failed: return QStringLiteral("写入失败 ") + quotedForLog(change.usageText);
    case TErpChangeRecord::UsageRow::NotWritten: break;
    }
    return QStringLiteral("未写入");
}

} // namespace

QString erpChangeLogText(const TErpChangeRecord &change)
{
    // Joined, not formatted: a "%1" in a value must stay text.
    const TTechParams &p = change.sent;
    // Texts pass through quotedForLog; techId is a number and goes in bare, so 12 gives
    // "tech_id=12".
    const QStringList fields{
        QStringLiteral("ERP 工艺单更新"),
        QStringLiteral("来源=") + quotedForLog(change.origin),
        QStringLiteral("批号=") + quotedForLog(change.batchNum),
        QStringLiteral("tech_id=") + QString::number(change.techId),
        QStringLiteral("纸管1(p29)=") + quotedForLog(p.p29),
        QStringLiteral("克重1(p320)=") + quotedForLog(p.p320),
        QStringLiteral("纸管2(p299)=") + quotedForLog(p.p299),
        QStringLiteral("克重2(p321)=") + quotedForLog(p.p321),
        QStringLiteral("定重范围(p319)=") + quotedForLog(p.p319),
        QStringLiteral("应答=") + answerText(change),
        QStringLiteral("纸管使用记录=") + usageText(change),
    };
    return fields.join(QLatin1Char(' '));
}

void logErpChange(const TErpChangeRecord &change)
{
    // The text is built inside the try too, so an exception while formatting is swallowed like one
    // while writing.
    try {
        AppLogger().Info(erpChangeLogText(change));
    } catch (...) {
        // The log file could not be read (see AppLogger): the change and its usage row stand; the
        // next line tries the log again.
    }
}
