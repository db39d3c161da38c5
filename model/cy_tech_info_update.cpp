// The update of a process sheet through the ERP's HTTP service, and the usage row after it.
#include "model/cy_tech_info.h"
#include "model/erp_http_client.h"
#include "model/update_answer.h"

#include "base/app_error.h"
#include "base/app_settings.h"
#include "base/end_hold.h"

void TCyTechInfo::SendTechParam() const
{
    const TAppSettings &settings = AppSettings::current();
    TErpHttpClient client(settings.ErpHttpHost, quint16(settings.ErpHttpPort), settings.ErpHttpTimeoutSeconds);
    const TErpHttpResponse response = client.get(updateRequestTarget());
    if (response.status != 200)
        throw EAppError(QStringLiteral("ERP 服务器返回了 HTTP 状态 %1 %2")
                            .arg(response.status)
                            .arg(QString::fromLatin1(response.reason))
                            .trimmed());
    const TUpdateAnswer answer = judgeUpdateAnswer(response.body);
    if (!answer.ok)
        throw EAppError(answer.error);
}

void TCyTechInfo::UpdateTechParam()
{
    // Once the request is out the ERP may apply the change: an end the system asks for meanwhile
    // waits until the usage row is written too.
    const TEndHold hold;
    SendTechParam();
    // The ERP has taken the change; a usage row that cannot be written still fails the update.
    SaveTubeUsage();
}
