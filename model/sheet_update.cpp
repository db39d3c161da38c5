#include "model/sheet_update.h"

#include "model/cy_tech_info.h"
#include "model/erp_change_log.h"
#include "model/erp_http_client.h"

#include "erp/error_sentences.h"

#include "base/system_end_hold.h"

void TSheetUpdate::send(const TCyTechInfo &sheet, const TTechParams &params, const TUsageWriter &write,
                        const QString &origin)
{
    // Once the request is out the ERP may apply it: an end the system asks for meanwhile waits for
    // the usage row as well.
    const TSystemEndHold hold;
    *this = TSheetUpdate();
    m_techId = sheet.id;
    m_batchNum = sheet.batch_num;
    m_origin = origin;
    m_sent = params;
    m_usage = sheet.tubeUsageParams();
    TErpChangeRecord change = logRecord();
    try {
        sheet.SendTechParam(params);
    } catch (const EErpAnswerLost &e) {
        m_state = State::AnswerLost;
        change.answer = TErpChangeRecord::Answer::Lost;
        change.answerText = e.message();
        logErpChange(change);
        throw;
    } catch (...) {
        change.answer = TErpChangeRecord::Answer::Failed;
        change.answerText = currentPlainErrorText();
        logErpChange(change);
        throw;
    }
    change.answer = TErpChangeRecord::Answer::Applied;
    writeUsageAndLog(change, write);
}

bool TSheetUpdate::appliedIn(const TCyTechInfo &fresh) const
{
    return fresh.found && fresh.id == m_techId && fresh.erpParams == m_sent;
}

std::optional<TUpdateOutcome> TSheetUpdate::finish(const TCyTechInfo *fresh, const TUsageWriter &write)
{
    const TSystemEndHold hold;
    TErpChangeRecord change = logRecord();
    switch (m_state) {
    case State::Done: return std::nullopt;
    case State::UsageMissing:
        change.answer = TErpChangeRecord::Answer::AppliedEarlier;
        writeUsageAndLog(change, write);
        return TUpdateOutcome::UsageRowAdded;
    case State::AnswerLost:
        if (!fresh || !appliedIn(*fresh)) {
            // Not applied (or changed since by someone else): nothing to record; a new update sends.
            m_state = State::Done;
            change.answer = TErpChangeRecord::Answer::FoundNotApplied;
            logErpChange(change);
            return std::nullopt;
        }
        change.answer = TErpChangeRecord::Answer::FoundApplied;
        writeUsageAndLog(change, write);
        return TUpdateOutcome::FoundApplied;
    }
    return std::nullopt;
}

TErpChangeRecord TSheetUpdate::logRecord() const
{
    TErpChangeRecord change;
    change.origin = m_origin;
    change.batchNum = m_batchNum;
    change.techId = m_techId;
    change.sent = m_sent;
    return change;
}

void TSheetUpdate::writeUsageAndLog(TErpChangeRecord &change, const TUsageWriter &write)
{
    QString failure;
    try {
        write(m_usage);
        m_state = State::Done;
        change.usage = TErpChangeRecord::UsageRow::Written;
    } catch (...) {
        m_state = State::UsageMissing;
        failure = currentPlainErrorText();
        change.usage = TErpChangeRecord::UsageRow::Failed;
        change.usageText = failure;
    }
    logErpChange(change);
    if (m_state == State::UsageMissing)
        throw EUsageRowMissing(usageRowMissingText(failure));
}
