#include "model/tube_replacement.h"

#include "model/decimal_integer.h"
#include "model/update_answer.h"
#include "model/usage_views.h"

#include "erp/background_erpdb.h"
#include "erp/error_sentences.h"

#include "database/db_error.h"
#include "database/sql_query.h"

#include "base/app_error.h"
#include "base/system_end_hold.h"

#include <QSet>

namespace {

// The view's columns, in its order.
enum ViewColumn { Batch, Covering, SColor, SWeight, ZColor, ZWeight, ViewColumns };

bool holds(const QVariant &color, const QString &code) { return !color.isNull() && color.toString() == code; }

// "No tube" (empty or "/") is not a tube kind: replacing it would put tubes where there are none.
bool isTubeKind(const QString &code) { return !code.isEmpty() && code != u"/"; }

// Runs work on the run's connection, once more on a new one when the server had dropped it (a
// restart, an idle time-out): the read has sent nothing yet, and the usage row is a REPLACE of
// the same row.
template <class Work> auto onceMoreIfLost(Work work)
{
    try {
        return work();
    } catch (const EDatabaseError &e) {
        if (!isConnectionLostError(e.errorCode()))
            throw;
    }
    return work();
}

// The run's usage rows, on its connection.
TSheetUpdate::TUsageWriter usageWriter(TBackgroundErpDB &db)
{
    return [&db](const QVariantMap &usage) {
        onceMoreIfLost([&] { db.run([&](TErpDB &c) { TCyTechInfo::SaveTubeUsage(c, usage); }); });
    };
}

// The sheet of the batch as the ERP holds it now, on the run's connection; false when it is gone.
bool readSheet(TBackgroundErpDB &db, const QString &batchNum, TCyTechInfo &sheet)
{
    return onceMoreIfLost([&] { return db.run([&](TErpDB &c) { return sheet.ReadByCyNo(c, batchNum); }); });
}

void succeed(TReplacementResult &result, const QString &how = {})
{
    result.status = TReplacementResult::Status::Succeeded;
    result.reason = how;
}

// A lost answer of an earlier run is checked against the sheet just read: when the sheet carries
// exactly what was sent, the ERP took it and only its usage row is written. Answers whether that
// settled the sheet; a change that was not applied is sent again by the caller.
bool finishLostAnswer(TReplacementResult &result, const TCyTechInfo &sheet, const TSheetUpdate::TUsageWriter &write)
{
    if (result.update.state() != TSheetUpdate::State::AnswerLost)
        return false;
    if (!result.update.finish(&sheet, write))
        return false;
    succeed(result, foundAppliedText());
    return true;
}

// Sends the replaced sheet and writes its usage row; the reasons of a failure are thrown.
void sendReplacement(TReplacementResult &result, const TCyTechInfo &sheet, const TTechParams &params,
                     const TSheetUpdate::TUsageWriter &write, const QString &origin)
{
    TCyTechInfo sent = sheet;
    sent.erpParams = params;
    try {
        result.update.send(sheet, params, write, origin);
    } catch (const EUsageRowMissing &) {
        result.record = sent; // the ERP has it
        throw;
    }
    result.record = sent;
    succeed(result);
}

// Puts the new tube on every covering of the twist (or on both, for a double-covered sheet).
void replaceCoverings(TCyTechInfo &info, const QString &twist, const QString &newCode, int newWeight)
{
    if (info.is_double_covered || info.twist1 == twist) {
        info.SetTubeColor1(newCode);
        info.named_tube_weight1 = newWeight;
    }
    if (info.is_double_covered || info.twist2 == twist) {
        info.SetTubeColor2(newCode);
        info.named_tube_weight2 = newWeight;
    }
}

} // namespace

QString TTubeTwists::text() const
{
    if (s && z)
        return QStringLiteral("S+Z");
    if (s)
        return QStringLiteral("S");
    if (z)
        return QStringLiteral("Z");
    return {};
}

QList<TSheetUsingTube> SheetsUsingTubeInView(const QList<QVariantList> &rows, const QString &code)
{
    QList<TSheetUsingTube> users;
    if (!isTubeKind(code))
        return users;
    QSet<QString> listed;
    for (const QVariantList &row : rows) {
        if (row.size() < ViewColumns)
            throw EAppError(QStringLiteral("工艺单当前纸管信息缺少列"));
        TSheetUsingTube user;
        user.twists = {holds(row[SColor], code), holds(row[ZColor], code)};
        if (!user.twists.any())
            continue;
        user.batchNum = row[Batch].toString();
        if (listed.contains(user.batchNum))
            continue;
        listed.insert(user.batchNum);
        user.doubleCovered = row[Covering].toString() == u"双包";
        user.sColor = row[SColor];
        user.sWeight = row[SWeight];
        user.zColor = row[ZColor];
        user.zWeight = row[ZWeight];
        users.append(user);
    }
    return users;
}

QList<TSheetUsingTube> LoadSheetsUsingTube(const QString &code)
{
    TErpDB db;
    TSqlQuery *query = db.NewQuery();
    query->setSQL(CurrentUsageSql());
    query->open();
    QList<QVariantList> rows;
    rows.reserve(query->recordCount());
    for (int row = 0; row < query->recordCount(); ++row) {
        QVariantList values;
        for (int column = 0; column < ViewColumns; ++column)
            values.append(query->value(row, column));
        rows.append(values);
    }
    return SheetsUsingTubeInView(rows, code);
}

TTubeTwists ReplaceTubeInSheet(TCyTechInfo &info, const QString &oldCode, const QString &newCode, int newWeight)
{
    if (!isTubeKind(oldCode))
        return {};
    if (info.is_double_covered) {
        // One tube kind for both coverings.
        if (info.TubeColor1() != oldCode && info.TubeColor2() != oldCode)
            return {};
        replaceCoverings(info, {}, newCode, newWeight);
        return {true, true};
    }
    // The tubes the page shows: S from covering 1 twisted S, Z from covering 2 twisted Z.
    const TTubeTwists replaced{info.usesSTube() && info.TubeColor1() == oldCode,
                               info.usesZTube() && info.TubeColor2() == oldCode};
    if (replaced.s)
        replaceCoverings(info, QStringLiteral("S"), newCode, newWeight);
    if (replaced.z)
        replaceCoverings(info, QStringLiteral("Z"), newCode, newWeight);
    return replaced;
}

TTechParams ReplacementRequest(const TCyTechInfo &sheet)
{
    const TTechParams replaced = sheet.techParams();
    // A covering is unchanged when its tube and weight are those read, the weight read as the
    // record reads it.
    const auto unchanged = [](const QString &color, int weight, const QString &readColor, const QString &readWeight) {
        return color == readColor && weight == parseDecimalInteger(readWeight).value_or(0);
    };
    TTechParams params = sheet.erpParams;
    if (!unchanged(sheet.TubeColor1(), sheet.named_tube_weight1, params.p29, params.p320)) {
        params.p29 = replaced.p29;
        params.p320 = replaced.p320;
    }
    if (!unchanged(sheet.TubeColor2(), sheet.named_tube_weight2, params.p299, params.p321)) {
        params.p299 = replaced.p299;
        params.p321 = replaced.p321;
    }
    return params;
}

QString UncarriedParameter(const TTechParams &params)
{
    const std::pair<const char *, const QString *> all[] = {{"p29", &params.p29},
                                                            {"p320", &params.p320},
                                                            {"p299", &params.p299},
                                                            {"p321", &params.p321},
                                                            {"p319", &params.p319}};
    // The request carries UTF-8: a text that does not come back from it unchanged cannot go.
    for (const auto &[key, text] : all)
        if (QString::fromUtf8(text->toUtf8()) != *text)
            return QString::fromLatin1(key);
    return {};
}

std::optional<int> CatalogueTubeWeight(const QString &code)
{
    TErpDB db;
    TSqlQuery *query = db.NewQuery();
    query->setSQL(QStringLiteral("SELECT pt_code, pt_weight FROM yt_paper_tube WHERE pt_code = :pt_code"));
    query->setParam(QStringLiteral("pt_code"), code);
    query->open();
    // The column's collation ignores case; a code is another code in another case.
    for (int row = 0; row < query->recordCount(); ++row)
        if (query->value(row, 0).toString() == code)
            return query->value(row, 1).toInt();
    return std::nullopt;
}

QString TReplacementResult::statusText() const
{
    switch (status) {
    case Status::Succeeded: return QStringLiteral("成功");
    case Status::Failed: return QStringLiteral("失败");
    case Status::Skipped: return QStringLiteral("跳过");
    case Status::NotRun: break;
    }
    return QStringLiteral("未处理");
}

TTubeReplacement::TTubeReplacement(const QString &oldCode, const QString &newCode, int newWeight,
                                   const QList<TSheetUsingTube> &sheets)
    : m_oldCode(oldCode), m_newCode(newCode), m_newWeight(newWeight)
{
    for (const TSheetUsingTube &sheet : sheets) {
        TReplacementResult result;
        result.sheet = sheet;
        m_results.append(result);
    }
}

QList<int> TTubeReplacement::runnable(const QList<int> &rows) const
{
    QList<int> taken;
    for (const int row : rows)
        if (row >= 0 && row < m_results.size() && m_results[row].retryable() && !taken.contains(row))
            taken.append(row);
    return taken;
}

void TTubeReplacement::run(const QList<int> &rows, const std::function<void(int, int, int)> &afterSheet)
{
    if (m_running)
        throw EAppError(QStringLiteral("批量替换纸管正在进行"));
    const QList<int> taken = runnable(rows);
    if (taken.isEmpty())
        return;
    m_running = true;
    m_stopRequested = false;
    // An end the system asks for during the run stops it after the sheet in flight, like 停止, and
    // is carried out once the run is over: never in the middle of the next sheet.
    const TSystemEndHold hold;
    int done = 0;
    try {
        // One connection for the run's reads and usage rows: opening one costs more than both
        // statements together. A connection that breaks is opened again for the next sheet. Its
        // statements wait on a thread of their own, so a stop is seen while one waits for a lock.
        TBackgroundErpDB db;
        for (const int row : taken) {
            if (m_stopRequested || TSystemEndHold::isEndPending())
                break;
            runSheet(db, m_results[row]);
            ++done;
            if (afterSheet)
                afterSheet(row, done, int(taken.size()));
        }
        // An answer lost in this run is looked for once more before the run ends, also when it was
        // stopped: by now the ERP has had time to apply it, and its usage row is written at once.
        for (const int row : taken)
            recheckLostAnswer(db, m_results[row]);
    } catch (...) {
        m_running = false;
        throw;
    }
    m_running = false;
}

void TTubeReplacement::recheckLostAnswer(TBackgroundErpDB &db, TReplacementResult &result)
{
    if (result.update.state() != TSheetUpdate::State::AnswerLost)
        return;
    const TSheetUpdate::TUsageWriter write = usageWriter(db);
    try {
        TCyTechInfo sheet;
        if (!readSheet(db, result.sheet.batchNum, sheet))
            return;
        // Not applied (yet): the sheet stays unknown and a retry checks it again before sending.
        if (!result.update.appliedIn(sheet))
            return;
        result.record = sheet;
        result.read = true;
        finishLostAnswer(result, sheet, write);
    } catch (...) {
        // The failure stays the sheet's result; a row that failed is written by a retry.
        result.status = TReplacementResult::Status::Failed;
        result.reason = currentPlainErrorText();
    }
}

void TTubeReplacement::runSheet(TBackgroundErpDB &db, TReplacementResult &result)
{
    const auto fail = [&result](const QString &reason) {
        result.status = TReplacementResult::Status::Failed;
        result.reason = reason;
    };
    const TSheetUpdate::TUsageWriter write = usageWriter(db);
    try {
        if (result.usageMissing()) {
            // The ERP has the change already: only its usage row is still to be written.
            result.update.finish(nullptr, write);
            succeed(result);
            return;
        }
        // The sheet as the ERP holds it now, never an earlier read.
        TCyTechInfo sheet;
        if (!readSheet(db, result.sheet.batchNum, sheet)) {
            result.status = TReplacementResult::Status::Skipped;
            result.reason = QStringLiteral("工艺单已不存在");
            result.read = false;
            return;
        }
        result.record = sheet;
        result.read = true;
        if (finishLostAnswer(result, sheet, write))
            return;
        if (!ReplaceTubeInSheet(sheet, m_oldCode, m_newCode, m_newWeight).any()) {
            result.status = TReplacementResult::Status::Skipped;
            result.reason = QStringLiteral("工艺单已不再使用纸管 %1").arg(m_oldCode);
            return;
        }
        // A run about one tube changes nothing else: a value it cannot send back as read stops it.
        const TTechParams params = ReplacementRequest(sheet);
        if (const QString key = UncarriedParameter(params); !key.isEmpty()) {
            result.status = TReplacementResult::Status::Skipped;
            result.reason = QStringLiteral("工艺单参数 %1 的值无法原样发送给 ERP").arg(key);
            return;
        }
        sendReplacement(result, sheet, params, write, QStringLiteral("批量替换纸管 %1→%2").arg(m_oldCode, m_newCode));
    } catch (...) {
        // The ERP's refusal or a lost answer (the update remembers it), a missing usage row, or a
        // sheet that could not be read (nothing was sent).
        fail(currentPlainErrorText());
    }
}
