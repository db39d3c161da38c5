#include "model/sheet_update.h"

#include "model/cy_tech_info.h"
#include "model/erp_change_log.h"
#include "model/erp_http_client.h"
#include "model/update_answer.h"

#include "erp/background_erpdb.h"
#include "erp/error_sentences.h"

#include "database/db_error.h"

#include "base/background_work.h"
#include "base/system_end_hold.h"

namespace {

using State = TErpChangeEntry::State;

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

bool carries(const TCyTechInfo &fresh, const TErpChangeEntry &entry)
{
    return fresh.found && fresh.id == entry.techId && fresh.erpParams == entry.sent;
}

} // namespace

TSheetAccess backgroundSheetAccess(TBackgroundErpDB &db)
{
    return {[&db](const QString &batchNum, TCyTechInfo &sheet) {
                return onceMoreIfLost([&] { return db.run([&](TErpDB &c) { return sheet.ReadByCyNo(c, batchNum); }); });
            },
            [&db](const QVariantMap &usage) {
                onceMoreIfLost([&] { db.run([&](TErpDB &c) { TCyTechInfo::SaveTubeUsage(c, usage); }); });
            }};
}

TSheetUpdate::TSheetUpdate(TErpChangeJournal &journal, TSheetAccess access)
    : m_journal(journal), m_access(std::move(access))
{
}

std::unique_ptr<TErpChangeJournal::TWorkLock> TSheetUpdate::lockWork(TErpChangeJournal &journal, int waitMs)
{
    std::unique_ptr<TErpChangeJournal::TWorkLock> lock = journal.tryWork(0);
    if (!lock && waitMs > 0)
        runInBackground([&] { lock = journal.tryWork(waitMs); }); // the window paints meanwhile
    if (!lock)
        throw EChangeBlocked(changeBusyText());
    return lock;
}

void TSheetUpdate::send(TErpChangeEntry &entry, const TCyTechInfo &sheet, const TTechParams &params,
                        const QString &origin)
{
    // Once the request is out the ERP may apply it: an end the system asks for meanwhile waits for
    // the outcome and the usage row as well.
    const TSystemEndHold hold;
    entry = TErpChangeEntry();
    entry.techId = sheet.id;
    entry.batchNum = sheet.batch_num;
    entry.sent = params;
    entry.usage = sheet.tubeUsageParams();
    entry.origin = origin;
    // On the disk before the request goes out; when it cannot be written, nothing goes.
    m_journal.open(entry);
    TErpChangeRecord change = logRecord(entry);
    try {
        sheet.SendTechParam(params);
    } catch (const EErpAnswerLost &e) {
        recordQuietly(entry, State::Unknown, e.message());
        change.answer = TErpChangeRecord::Answer::Lost;
        change.answerText = e.message();
        logErpChange(change);
        throw;
    } catch (...) {
        const QString reason = currentPlainErrorText();
        recordQuietly(entry, State::Refused, reason);
        change.answer = TErpChangeRecord::Answer::Failed;
        change.answerText = reason;
        logErpChange(change);
        throw;
    }
    change.answer = TErpChangeRecord::Answer::Applied;
    writeUsage(entry, change);
}

TErpChangeEntry TSheetUpdate::settle(const TErpChangeEntry &open, bool definitive)
{
    const TSystemEndHold hold;
    // Looked up again under the work lock: another copy may have ended it since it was listed.
    TErpChangeEntry entry = m_journal.entry(open.id).value_or(open);
    if (!entry.isOpen())
        return entry;
    const bool erpTookIt = entry.state == State::RowMissing;
    TCyTechInfo fresh;
    bool found = false;
    try {
        found = m_access.read(entry.batchNum, fresh);
    } catch (...) {
        // A change whose program ended before its outcome is unknown from now on.
        recordQuietly(entry, erpTookIt ? State::RowMissing : State::Unknown,
                      QStringLiteral("无法核对：") + currentPlainErrorText());
        throw;
    }
    TErpChangeRecord change = logRecord(entry);
    if (found && carries(fresh, entry)) {
        // The row as the sheet in the database gives it, not as a file on this machine says.
        entry.usage = fresh.tubeUsageParams();
        change.answer = erpTookIt ? TErpChangeRecord::Answer::AppliedEarlier : TErpChangeRecord::Answer::FoundApplied;
        writeUsage(entry, change);
        return entry;
    }
    if (!definitive && !erpTookIt)
        return entry;
    // Its row would now replace the row of what the sheet holds today: it is not written.
    const State end = erpTookIt ? State::Overtaken : State::NotApplied;
    recordQuietly(entry, end, TErpChangeEntry::stateText(end));
    change.answer = erpTookIt ? TErpChangeRecord::Answer::Overtaken : TErpChangeRecord::Answer::FoundNotApplied;
    logErpChange(change);
    return entry;
}

QList<TSettledChange> TSheetUpdate::settleSheet(const QString &batchNum)
{
    QList<TSettledChange> settled;
    for (const TErpChangeEntry &open : m_journal.openEntries()) {
        if (open.batchNum != batchNum)
            continue;
        TErpChangeEntry now = open;
        QString why;
        try {
            now = settle(open);
        } catch (...) {
            why = currentPlainErrorText();
        }
        if (now.isOpen())
            throw EChangeBlocked(changeBlockedText(open.batchNum, open.tubesText(), open.openedText(),
                                                   why.isEmpty() ? now.reason : why));
        settled.append({now, open.state});
    }
    return settled;
}

int TSheetUpdate::settleAll()
{
    int open = 0;
    for (const TErpChangeEntry &entry : m_journal.openEntries()) {
        try {
            if (settle(entry).isOpen())
                ++open;
        } catch (...) {
            ++open; // its reason says why; the next check tries again
        }
    }
    return open;
}

TErpChangeRecord TSheetUpdate::logRecord(const TErpChangeEntry &entry) const
{
    TErpChangeRecord change;
    change.origin = entry.origin;
    change.batchNum = entry.batchNum;
    change.techId = entry.techId;
    change.sent = entry.sent;
    return change;
}

void TSheetUpdate::recordQuietly(TErpChangeEntry &entry, TErpChangeEntry::State state, const QString &reason)
{
    try {
        m_journal.record(entry, state, reason);
    } catch (...) {
        // The disk refused the state: the change stays open on disk and is settled later, which
        // reads the sheet afresh and so comes to the same end.
        entry.state = state;
        entry.reason = reason;
    }
}

void TSheetUpdate::writeUsage(TErpChangeEntry &entry, TErpChangeRecord &change)
{
    QString failure;
    try {
        m_access.write(entry.usage);
        change.usage = TErpChangeRecord::UsageRow::Written;
    } catch (...) {
        failure = currentPlainErrorText();
        change.usage = TErpChangeRecord::UsageRow::Failed;
        change.usageText = failure;
    }
    if (failure.isEmpty())
        recordQuietly(entry, State::Taken, {});
    else
        recordQuietly(entry, State::RowMissing, usageRowMissingText(failure));
    logErpChange(change);
    if (!failure.isEmpty())
        throw EUsageRowMissing(usageRowMissingText(failure));
}

TSettleRun SettleOpenErpChanges(TErpChangeJournal &journal)
{
    TSettleRun run;
    const std::unique_ptr<TErpChangeJournal::TWorkLock> lock = journal.tryWork(0);
    if (!lock)
        return run;
    run.ran = true;
    if (journal.openCount() > 0) {
        TBackgroundErpDB db;
        run.open = TSheetUpdate(journal, backgroundSheetAccess(db)).settleAll();
    }
    try {
        journal.compact();
    } catch (...) {
        // Compacted another time; the changes are all on disk.
    }
    return run;
}
