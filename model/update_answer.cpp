#include "model/update_answer.h"

#include "model/erp_http_client.h"
#include "model/percent_encoding.h"
#include "model/sheet_update.h"

#include "erp/error_sentences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Wrap the value so that scalars serialise as well, then strip the wrapper.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

TUpdateAnswer failure(const QString &reason) { return {false, reason}; }

// An answer that says neither yes nor no.
TUpdateAnswer unreadable(const QString &reason) { return {false, reason, false}; }

} // namespace

TUpdateAnswer judgeUpdateAnswer(const QByteArray &body)
{
    // Bytes that are not UTF-8 (an ERP answering in GBK, a cut sequence) become U+FFFD first: the
    // JSON parser would refuse the whole answer, even one that says the change was applied.
    const QByteArray text = QString::fromUtf8(percentDecode(body)).toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return unreadable(QStringLiteral("ERP 服务器的应答不是 JSON 对象"));

    const QJsonObject answer = document.object();
    const QJsonValue status = answer.value(QStringLiteral("status"));
    if (status.isUndefined() || status.isNull())
        return unreadable(QStringLiteral("ERP 服务器的应答中没有 status"));
    if (status.isString() && status.toString().compare(QStringLiteral("y"), Qt::CaseInsensitive) == 0)
        return {true, QString()};

    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isUndefined() || error.isNull())
        return failure(QStringLiteral("ERP 服务器拒绝了更新，但没有给出原因（status：%1）").arg(jsonText(status)));
    return failure(erpRefusedSentence(jsonText(error)));
}

QString updateSucceededText() { return QStringLiteral("更新工艺单成功"); }

QString updateFailedText(const QString &reason) { return QStringLiteral("更新工艺单失败：\r\n") + reason; }

QString updateSucceededText(TUpdateOutcome outcome)
{
    switch (outcome) {
    case TUpdateOutcome::Sent: break;
    case TUpdateOutcome::FoundApplied:
        return updateSucceededText() + QStringLiteral("\r\n") + foundAppliedText() +
               QStringLiteral("，纸管使用记录已写入");
    case TUpdateOutcome::UsageRowAdded: return updateSucceededText() + QStringLiteral("\r\n纸管使用记录已补写");
    }
    return updateSucceededText();
}

QString currentUpdateFailureText()
{
    try {
        throw;
    } catch (const EUsageRowMissing &e) {
        // Not "更新工艺单失败": the ERP has the change, only the row is missing.
        return e.message() + QStringLiteral("\r\n再按“更新工艺单”补写纸管使用记录，或在“待核对的 ERP 更改”中立即核对");
    } catch (const EChangeBlocked &e) {
        return e.message(); // nothing was sent
    } catch (const EErpAnswerLost &e) {
        // Not "更新工艺单失败" either: it is not known to have failed.
        return updateUnknownText(e.message());
    } catch (...) {
        return updateFailedText(currentPlainErrorText());
    }
}

QString updateUnknownText(const QString &reason)
{
    return QStringLiteral("不知道 ERP 是否已更新工艺单：") + reason +
           QStringLiteral("\r\n程序会重新读取工艺单核对这次更改，在此之前它列在主窗口的“待核对的 ERP 更改”中");
}

QString usageRowMissingText(const QString &reason)
{
    return QStringLiteral("ERP 已更新工艺单，但纸管使用记录没有写入：%1").arg(reason);
}

QString foundAppliedText() { return QStringLiteral("ERP 已更新（回答丢失后核对）"); }

QString changeBlockedText(const QString &batchNum, const QString &tubes, const QString &openedAt, const QString &why)
{
    // Joined, not formatted: a "%1" in a batch number or a tube code stays text.
    return QStringLiteral("这次更改没有发送：批号 ") + batchNum + QStringLiteral(" 前一次的更改（纸管 ") + tubes +
           QStringLiteral("，") + openedAt + QStringLiteral("）还没有核对：") + why +
           QStringLiteral("\r\n请稍后再试，或在主窗口的“待核对的 ERP 更改”中立即核对");
}

QString changeBusyText()
{
    return QStringLiteral("这次更改没有发送：正在向 ERP 发送或核对其他更改（本程序或另一个程序），请稍后再试");
}
