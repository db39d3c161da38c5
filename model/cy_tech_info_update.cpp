// The update of a process sheet through the ERP's HTTP service, and the usage row after it.
#include "model/cy_tech_info.h"
#include "model/erp_http_client.h"
#include "model/update_answer.h"

#include "erp/erpdb.h"

#include "base/app_error.h"
#include "base/app_settings.h"
#include "base/system_end_hold.h"

void TCyTechInfo::SendTechParam() const { SendTechParam(techParams()); }

void TCyTechInfo::SendTechParam(const TTechParams &params) const
{
    const TAppSettings &settings = AppSettings::current();
    TErpHttpClient client(settings.ErpHttpHost, quint16(settings.ErpHttpPort), settings.ErpHttpTimeoutSeconds);
    TErpHttpResponse response;
    try {
        response = client.get(updateRequestTarget(params));
    } catch (const EErpAnswerLost &e) {
        throw EErpAnswerLost(answerLostText(e.message()));
    }
    if (response.status != 200)
        throw EAppError(QStringLiteral("ERP 服务器返回了 HTTP 状态 %1 %2")
                            .arg(response.status)
                            .arg(QString::fromLatin1(response.reason))
                            .trimmed());
    const TUpdateAnswer answer = judgeUpdateAnswer(response.body);
    if (answer.ok)
        return;
    // An answer that says neither yes nor no came from an ERP that had the request.
    if (!answer.readable)
        throw EErpAnswerLost(answerLostText(answer.error));
    throw EAppError(answer.error);
}

TUpdateOutcome TCyTechInfo::UpdateTechParam()
{
    // Once the request is out the ERP may apply the change: an end the system asks for meanwhile
    // waits until the usage row is written too.
    const TSystemEndHold hold;
    const TSheetUpdate::TUsageWriter write = [](const QVariantMap &usage) {
        TErpDB db;
        SaveTubeUsage(db, usage);
    };
    const TTechParams params = techParams();
    if (pendingUpdate.unfinished()) {
        const bool sameChange = pendingUpdate.techId() == id && pendingUpdate.sent() == params;
        const TTechParams sent = pendingUpdate.sent();
        std::optional<TCyTechInfo> fresh;
        if (pendingUpdate.state() == TSheetUpdate::State::AnswerLost) {
            TErpDB db;
            fresh.emplace();
            if (!fresh->ReadByCyNo(db, batch_num))
                fresh.reset();
        }
        const std::optional<TUpdateOutcome> finished = pendingUpdate.finish(fresh ? &*fresh : nullptr, write);
        if (finished) {
            erpParams = sent;
            if (sameChange)
                return *finished;
        }
    }
    pendingUpdate.send(*this, params, write, QStringLiteral("工艺单页面"));
    erpParams = params;
    return TUpdateOutcome::Sent;
}
