#include "model/tube_replacement.h"

#include "model/decimal_integer.h"
#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"
#include "model/sheet_update.h"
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

void succeed(TReplacementResult &result, const QString &how = {})
{
    result.status = TReplacementResult::Status::Succeeded;
    result.reason = how;
}

// An open change of the sheet was settled before the sheet is read for a new one. Answers whether
// that settled this run's own change of it as taken: the sheet is then done.
bool settledOwnChange(TReplacementResult &result, const QList<TSettledChange> &settled)
{
    for (const TSettledChange &s : settled) {
        if (s.entry.id != result.change.id)
            continue;
        result.change = s.entry;
        if (s.entry.state != TErpChangeEntry::State::Taken)
            return false;
        succeed(result, s.before == TErpChangeEntry::State::RowMissing ? QString() : foundAppliedText());
        return true;
    }
    return false;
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
    case Status::Unknown: return QStringLiteral("待核对");
    case Status::NotRun: break;
    }
    return QStringLiteral("未处理");
}

TTubeReplacement::TTubeReplacement(const QString &oldCode, const QString &newCode, int newWeight,
                                   const QList<TSheetUsingTube> &sheets, TErpChangeJournal *journal)
    : m_oldCode(oldCode), m_newCode(newCode), m_newWeight(newWeight),
      m_journal(journal ? journal : &TErpChangeJournal::instance())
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
        TSheetUpdate update(*m_journal, backgroundSheetAccess(db));
        for (const int row : taken) {
            if (m_stopRequested || TSystemEndHold::isEndPending())
                break;
            runSheet(update, m_results[row]);
            ++done;
            if (afterSheet)
                afterSheet(row, done, int(taken.size()));
        }
        // An answer lost in this run is looked for once more before the run ends, also when it was
        // stopped: by now the ERP has had time to apply it, and its usage row is written at once.
        for (const int row : taken)
            recheckLostAnswer(update, m_results[row]);
    } catch (...) {
        m_running = false;
        throw;
    }
    m_running = false;
}

void TTubeReplacement::recheckLostAnswer(TSheetUpdate &update, TReplacementResult &result)
{
    if (result.status != TReplacementResult::Status::Unknown || result.change.state != TErpChangeEntry::State::Unknown)
        return;
    try {
        const auto work = TSheetUpdate::lockWork(*m_journal);
        // Not applied (yet): the change stays open; the ERP may still be at work on it.
        result.change = update.settle(result.change, false);
        if (result.change.state == TErpChangeEntry::State::Taken)
            succeed(result, foundAppliedText());
    } catch (...) {
        // Still open: checked again by a retry, or by the program's own check of open changes.
    }
}

void TTubeReplacement::runSheet(TSheetUpdate &update, TReplacementResult &result)
{
    const auto end = [&result](TReplacementResult::Status status, const QString &reason) {
        result.status = status;
        result.reason = reason;
    };
    try {
        const auto work = TSheetUpdate::lockWork(*m_journal);
        // This run's change of the sheet may have been settled meanwhile (the program's idle check).
        if (!result.change.id.isEmpty()) {
            const TErpChangeEntry::State before = result.change.state;
            result.change = m_journal->entry(result.change.id).value_or(result.change);
            if (before != TErpChangeEntry::State::Taken && result.change.state == TErpChangeEntry::State::Taken) {
                succeed(result, before == TErpChangeEntry::State::RowMissing ? QString() : foundAppliedText());
                return;
            }
        }
        // An open change of the sheet (this run's or anybody's) is settled before anything is sent.
        if (settledOwnChange(result, update.settleSheet(result.sheet.batchNum)))
            return;
        // The sheet as the ERP holds it now, never an earlier read.
        TCyTechInfo sheet;
        if (!update.access().read(result.sheet.batchNum, sheet)) {
            end(TReplacementResult::Status::Skipped, QStringLiteral("工艺单已不存在"));
            result.read = false;
            return;
        }
        result.record = sheet;
        result.read = true;
        if (!ReplaceTubeInSheet(sheet, m_oldCode, m_newCode, m_newWeight).any()) {
            end(TReplacementResult::Status::Skipped, QStringLiteral("工艺单已不再使用纸管 %1").arg(m_oldCode));
            return;
        }
        // A run about one tube changes nothing else: a value it cannot send back as read stops it.
        const TTechParams params = ReplacementRequest(sheet);
        if (const QString key = UncarriedParameter(params); !key.isEmpty()) {
            end(TReplacementResult::Status::Skipped, QStringLiteral("工艺单参数 %1 的值无法原样发送给 ERP").arg(key));
            return;
        }
        TCyTechInfo sent = sheet;
        sent.erpParams = params;
        try {
            update.send(result.change, sheet, params, QStringLiteral("批量替换纸管 %1→%2").arg(m_oldCode, m_newCode));
        } catch (const EUsageRowMissing &) {
            result.record = sent; // the ERP has it
            throw;
        }
        result.record = sent;
        succeed(result);
    } catch (const EUsageRowMissing &) {
        end(TReplacementResult::Status::Unknown, currentPlainErrorText());
    } catch (const EErpAnswerLost &e) {
        end(TReplacementResult::Status::Unknown, updateUnknownText(e.message()));
    } catch (...) {
        // The ERP's refusal, an earlier change that cannot be settled (nothing was sent), or a
        // sheet that could not be read.
        end(TReplacementResult::Status::Failed, currentPlainErrorText());
    }
}
