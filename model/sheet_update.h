#pragma once

#include "model/update_answer.h"

#include "base/app_error.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class TCyTechInfo;
struct TErpChangeRecord;

// The five parameters of the update request as texts, in the request's order: as sent, or as a
// sheet holds them (a missing key reads as the empty text, as the record reads it).
struct TTechParams
{
    QString p29;
    QString p320;
    QString p299;
    QString p321;
    QString p319;

    bool operator==(const TTechParams &) const = default;
};

// The ERP took an update, but its usage row could not be written. The message says both.
class EUsageRowMissing : public EAppError
{
public:
    using EAppError::EAppError;
};

// One update of a sheet through the ERP and its usage row, and what the program knows of it when it
// could not see it through: AnswerLost when the request went out and no readable answer came back
// (the ERP may or may not have applied it), UsageMissing when the ERP took it and the row failed.
// The next update of the sheet (or the retry of a replacement) finishes it first, so a change the
// ERP applied gets its usage row once, and a change it did not apply is sent again.
class TSheetUpdate
{
public:
    enum class State { Done, AnswerLost, UsageMissing };
    // Writes a usage row (the values of TCyTechInfo::tubeUsageParams()); the caller chooses the
    // connection. Throws on failure.
    using TUsageWriter = std::function<void(const QVariantMap &usage)>;

    State state() const { return m_state; }
    bool unfinished() const { return m_state != State::Done; }
    qint32 techId() const { return m_techId; }
    const TTechParams &sent() const { return m_sent; }

    // Sends params as the update of sheet and, once the ERP took them, writes sheet's usage row.
    // Throws EErpAnswerLost (AnswerLost), EUsageRowMissing (UsageMissing), or EAppError when the
    // ERP refused or the request never went out (Done: there is nothing to finish). Whatever the
    // outcome, the application log gets one line of it, naming origin as who sent it.
    void send(const TCyTechInfo &sheet, const TTechParams &params, const TUsageWriter &write, const QString &origin);

    // Whether fresh, the sheet just read from the ERP, carries exactly what was sent.
    bool appliedIn(const TCyTechInfo &fresh) const;

    // Finishes what send left. UsageMissing: writes the row. AnswerLost: fresh is the sheet as just
    // read (null when it is gone); when it carries exactly what was sent the ERP took the update and
    // its row is written, otherwise nothing is written. Answers how the update ended when a row was
    // written now, nothing when nothing was written (nothing left, or the update was not applied).
    // Throws EUsageRowMissing (UsageMissing) when the row fails again. The application log gets a
    // line of what was found and written, unless nothing was left.
    std::optional<TUpdateOutcome> finish(const TCyTechInfo *fresh, const TUsageWriter &write);

private:
    // The log record of this update, without its outcome.
    TErpChangeRecord logRecord() const;
    // Writes the usage row, puts into change whether it was written and logs change; throws
    // EUsageRowMissing (UsageMissing) when the row failed.
    void writeUsageAndLog(TErpChangeRecord &change, const TUsageWriter &write);

    State m_state = State::Done;
    qint32 m_techId = 0;
    QString m_batchNum;
    QString m_origin;
    TTechParams m_sent;
    QVariantMap m_usage;
};
