// The update of a process sheet through the ERP's HTTP service, and the usage row after it.
#include "model/cy_tech_info.h"
#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"
#include "model/sheet_update.h"
#include "model/update_answer.h"

#include "erp/background_erpdb.h"

#include "base/app_error.h"
#include "base/app_settings.h"
#include "base/system_end_hold.h"

#include <optional>

void TCyTechInfo::SendTechParam() const { SendTechParam(techParams()); }

void TCyTechInfo::SendTechParam(const TTechParams &params) const
{
    const TAppSettings &settings = AppSettings::current();
    TErpHttpClient client(settings.ErpHttpHost, quint16(settings.ErpHttpPort), settings.ErpHttpTimeoutSeconds);
    const TErpHttpResponse response = client.get(updateRequestTarget(params));
    const QString status = QStringLiteral("ERP 服务器返回了 HTTP 状态 %1 %2")
                               .arg(response.status)
                               .arg(QString::fromLatin1(response.reason))
                               .trimmed();
    // A server error came after the request reached the server: a gateway that gave up waiting, or
    // the ERP failing after its write. Whether the change was applied is unknown.
    if (response.status >= 500)
        throw EErpAnswerLost(status);
    if (response.status < 200 || response.status >= 300)
        throw EAppError(status);
    const TUpdateAnswer answer = judgeUpdateAnswer(response.body);
    if (answer.ok)
        return;
    // An answer that says neither yes nor no came from an ERP that had the request.
    if (!answer.readable)
        throw EErpAnswerLost(answer.error);
    throw EAppError(answer.error);
}

TUpdateOutcome TCyTechInfo::UpdateTechParam()
{
    // Once the request is out the ERP may apply the change: an end the system asks for meanwhile
    // waits until the usage row is written too.
    const TSystemEndHold hold;
    TErpChangeJournal &journal = TErpChangeJournal::instance();
    const auto work = TSheetUpdate::lockWork(journal);
    TBackgroundErpDB db;
    TSheetUpdate update(journal, backgroundSheetAccess(db));
    const TTechParams params = techParams();
    // An earlier change of this batch is settled first; one that cannot be settled now stops this one.
    std::optional<TSettledChange> lastTaken;
    for (const TSettledChange &settled : update.settleSheet(batch_num))
        if (settled.entry.state == TErpChangeEntry::State::Taken && settled.entry.techId == id)
            lastTaken = settled;
    if (lastTaken) {
        erpParams = lastTaken->entry.sent;
        if (lastTaken->entry.sent == params)
            return lastTaken->before == TErpChangeEntry::State::RowMissing ? TUpdateOutcome::UsageRowAdded
                                                                           : TUpdateOutcome::FoundApplied;
    }
    TErpChangeEntry entry;
    update.send(entry, *this, params, QStringLiteral("工艺单页面"));
    erpParams = params;
    return TUpdateOutcome::Sent;
}
