#pragma once

#include "model/erp_change_entry.h"
#include "model/erp_change_journal.h"
#include "model/tech_params.h"

#include "base/app_error.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class TBackgroundErpDB;
class TCyTechInfo;
struct TErpChangeRecord;

// The ERP took an update, but its usage row could not be written. The message says both.
class EUsageRowMissing : public EAppError
{
public:
    using EAppError::EAppError;
};

// A change that was not sent: an earlier change of the same sheet cannot be checked now, or another
// copy of the program is sending or checking changes. The message names what stood in the way.
class EChangeBlocked : public EAppError
{
public:
    using EAppError::EAppError;
};

// How an update reads a sheet afresh and writes a usage row; the caller chooses the connection.
struct TSheetAccess
{
    // Reads the sheet of a batch as the ERP holds it now; false when it is gone. Throws on failure.
    std::function<bool(const QString &batchNum, TCyTechInfo &sheet)> read;
    // Writes a usage row (the values of TCyTechInfo::tubeUsageParams()). Throws on failure.
    std::function<void(const QVariantMap &usage)> write;
};
// The access on a connection of its own thread, once more on a new connection when the server had
// dropped it (a read sends nothing, and the usage row is a REPLACE of the same row).
TSheetAccess backgroundSheetAccess(TBackgroundErpDB &db);

// A change that an update found open and checked, and the state it had before.
struct TSettledChange
{
    TErpChangeEntry entry;
    TErpChangeEntry::State before = TErpChangeEntry::State::Sending;
};

// The changes of process sheets through the ERP, each one journaled before its request goes out
// (TErpChangeJournal) and ended in exactly one state: taken (usage row written), refused, not
// applied, or left open while its outcome is unknown. An open change is settled by reading the
// sheet afresh: carrying exactly what was sent, its usage row is written once and it is taken;
// otherwise it was not applied (or, when the ERP had taken it, overtaken by a later change, whose
// newer usage row is never written over). Callers hold the journal's work lock (lockWork) while
// they send or settle, so that two copies of the program never do it at once. Every change and
// every settlement leaves one line in the application log.
class TSheetUpdate
{
public:
    TSheetUpdate(TErpChangeJournal &journal, TSheetAccess access);

    const TSheetAccess &access() const { return m_access; }

    // The journal's work lock, waited for through the installed waiter for at most waitMs. Throws
    // EChangeBlocked when another copy holds it all that time.
    static std::unique_ptr<TErpChangeJournal::TWorkLock> lockWork(TErpChangeJournal &journal, int waitMs = 3000);

    // Journals the change (entry gets its id), sends params as the update of sheet and, once the ERP
    // took them, writes the usage row. Throws EAppError when the ERP refused or the request never
    // went out (Refused), EErpAnswerLost when its outcome is unknown (Unknown), EUsageRowMissing
    // when the row failed (RowMissing); an EAppError of the journal itself means nothing was sent.
    void send(TErpChangeEntry &entry, const TCyTechInfo &sheet, const TTechParams &params, const QString &origin);

    // Settles an open change (see the class). A change that another copy ended meanwhile is
    // answered as it ended. definitive false leaves a change whose answer was unknown open when the
    // sheet does not carry it (yet): the ERP may still be at work on it. Throws when the sheet
    // cannot be read or the row written; the change then stays open with that reason.
    TErpChangeEntry settle(const TErpChangeEntry &entry, bool definitive = true);

    // Settles every open change of a batch before a new change of it. Throws EChangeBlocked, naming
    // the earlier change (its tubes and time) and why, when one stays open. Answers those settled.
    QList<TSettledChange> settleSheet(const QString &batchNum);

    // Settles every open change of the journal; one that cannot be settled now keeps the reason.
    // Answers how many stay open.
    int settleAll();

private:
    TErpChangeRecord logRecord(const TErpChangeEntry &entry) const;
    // Writes a state, or leaves the change as it is on disk when that fails: an entry left open is
    // settled later, which is safe for every state.
    void recordQuietly(TErpChangeEntry &entry, TErpChangeEntry::State state, const QString &reason);
    // Writes the usage row, records the state and logs change; throws EUsageRowMissing on failure.
    void writeUsage(TErpChangeEntry &entry, TErpChangeRecord &change);

    TErpChangeJournal &m_journal;
    TSheetAccess m_access;
};

// What a check of every open change did: none when another holder had the work lock.
struct TSettleRun
{
    bool ran = false;
    int open = 0; // changes still open afterwards
};
// Settles the open changes of journal on a connection of its own, unless another copy (or another
// caller) is working on changes now. Compacts the journal afterwards. Throws when the connection
// cannot be opened; a change that cannot be settled keeps its reason.
TSettleRun SettleOpenErpChanges(TErpChangeJournal &journal);
