#include "model/sheet_update.h"

#include "model/cy_tech_info.h"
#include "model/erp_http_client.h"

#include "erp/error_sentences.h"

#include "base/end_hold.h"

void TSheetUpdate::send(const TCyTechInfo &sheet, const TTechParams &params, const TUsageWriter &write)
{
    // Once the request is out the ERP may apply it: an end the system asks for meanwhile waits for
    // the usage row as well.
    const TEndHold hold;
    *this = TSheetUpdate();
    m_techId = sheet.id;
    m_sent = params;
    m_usage = sheet.tubeUsageParams();
    try {
        sheet.SendTechParam(params);
    } catch (const EErpAnswerLost &) {
        m_state = State::AnswerLost;
        throw;
    }
    writeUsage(write);
}

bool TSheetUpdate::appliedIn(const TCyTechInfo &fresh) const
{
    return fresh.found && fresh.id == m_techId && fresh.erpParams == m_sent;
}

std::optional<TUpdateOutcome> TSheetUpdate::finish(const TCyTechInfo *fresh, const TUsageWriter &write)
{
    const TEndHold hold;
    switch (m_state) {
    case State::Done: return std::nullopt;
    case State::UsageMissing: writeUsage(write); return TUpdateOutcome::UsageRowAdded;
    case State::AnswerLost:
        if (!fresh || !appliedIn(*fresh)) {
            // Not applied (or changed since by someone else): nothing to record; a new update sends.
            m_state = State::Done;
            return std::nullopt;
        }
        writeUsage(write);
        return TUpdateOutcome::FoundApplied;
    }
    return std::nullopt;
}

void TSheetUpdate::writeUsage(const TUsageWriter &write)
{
    try {
        write(m_usage);
    } catch (...) {
        m_state = State::UsageMissing;
        throw EUsageRowMissing(usageRowMissingText(currentPlainErrorText()));
    }
    m_state = State::Done;
}
