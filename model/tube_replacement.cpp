#include "model/tube_replacement.h"

#include "model/usage_views.h"

#include "database/background_erpdb.h"
#include "database/db_error.h"
#include "database/error_sentences.h"
#include "database/sql_query.h"

#include "base/app_error.h"
#include "base/end_hold.h"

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

QList<TTubeUser> TubeUsersInView(const QList<QVariantList> &rows, const QString &code)
{
    QList<TTubeUser> users;
    if (!isTubeKind(code))
        return users;
    QSet<QString> listed;
    for (const QVariantList &row : rows) {
        if (row.size() < ViewColumns)
            throw EAppError(QStringLiteral("工艺单当前纸管信息缺少列"));
        TTubeUser user;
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

QList<TTubeUser> LoadTubeUsers(const QString &code)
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
    return TubeUsersInView(rows, code);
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
    const TTubeTwists replaced{info.twist1 == u"S" && info.TubeColor1() == oldCode,
                               info.twist2 == u"Z" && info.TubeColor2() == oldCode};
    if (replaced.s)
        replaceCoverings(info, QStringLiteral("S"), newCode, newWeight);
    if (replaced.z)
        replaceCoverings(info, QStringLiteral("Z"), newCode, newWeight);
    return replaced;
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
                                   const QList<TTubeUser> &sheets)
    : m_oldCode(oldCode), m_newCode(newCode), m_newWeight(newWeight)
{
    for (const TTubeUser &sheet : sheets) {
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
    const TEndHold hold;
    int done = 0;
    try {
        // One connection for the run's reads and usage rows: opening one costs more than both
        // statements together. A connection that breaks is opened again for the next sheet. Its
        // statements wait on a thread of their own, so a stop is seen while one waits for a lock.
        TBackgroundErpDB db;
        for (const int row : taken) {
            if (m_stopRequested || TEndHold::isEndPending())
                break;
            runSheet(db, m_results[row]);
            ++done;
            if (afterSheet)
                afterSheet(row, done, int(taken.size()));
        }
    } catch (...) {
        m_running = false;
        throw;
    }
    m_running = false;
}

void TTubeReplacement::runSheet(TBackgroundErpDB &db, TReplacementResult &result)
{
    const auto fail = [&result](const QString &reason) {
        result.status = TReplacementResult::Status::Failed;
        result.reason = reason;
    };
    try {
        if (result.usageMissing) {
            // The ERP has the change already: only its usage row is still to be written.
            onceMoreIfLost([&] { db.run([&](TErpDB &c) { result.record.SaveTubeUsage(c); }); });
            result.usageMissing = false;
            result.status = TReplacementResult::Status::Succeeded;
            result.reason.clear();
            return;
        }
        // The sheet as the ERP holds it now, never an earlier read.
        TCyTechInfo sheet;
        if (!onceMoreIfLost(
                [&] { return db.run([&](TErpDB &c) { return sheet.ReadByCyNo(c, result.sheet.batchNum); }); })) {
            result.status = TReplacementResult::Status::Skipped;
            result.reason = QStringLiteral("工艺单已不存在");
            result.read = false;
            return;
        }
        result.record = sheet;
        result.read = true;
        if (!ReplaceTubeInSheet(sheet, m_oldCode, m_newCode, m_newWeight).any()) {
            result.status = TReplacementResult::Status::Skipped;
            result.reason = QStringLiteral("工艺单已不再使用纸管 %1").arg(m_oldCode);
            return;
        }
        // Once the request is out the ERP may apply it: an end the system asks for waits for the
        // usage row as well.
        const TEndHold hold;
        try {
            sheet.SendTechParam();
        } catch (...) {
            fail(currentErrorText());
            return;
        }
        result.record = sheet;
        try {
            onceMoreIfLost([&] { db.run([&](TErpDB &c) { sheet.SaveTubeUsage(c); }); });
        } catch (...) {
            result.usageMissing = true;
            fail(QStringLiteral("ERP 已更新工艺单，但纸管使用记录没有写入：%1").arg(currentPlainErrorText()));
            return;
        }
        result.status = TReplacementResult::Status::Succeeded;
        result.reason.clear();
    } catch (...) {
        // The sheet could not be read: nothing was sent.
        fail(currentPlainErrorText());
    }
}
