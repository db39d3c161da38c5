/*
 * Answers the emulator's HTTP requests: handle routes by path, updateTechParam checks the query
 * and passes it to the store, and shapeAnswer builds the reply. The fault mode acts at several
 * points: before the query is read, as a refusal just before the store is called, on the finished
 * reply, and as a delay added in handle. The last update query is kept in m_lastQuery, which a
 * second path returns to tests.
 */
#include "tools/emulator/erp_endpoint.h"

#include "tools/emulator/raw_query.h"
#include "tools/emulator/tech_param_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>

#include <climits>

namespace {

const QByteArray UpdatePath = "/crontab/updatetechparam";
const QByteArray LastRequestPath = "/_emulator/last-request";

// The keys the program sends, in its order; all must be present.
const QList<QByteArray> RequiredKeys = {"tech_id", "p29", "p320", "p299", "p321", "p319"};
// The required keys without tech_id. A key added here belongs in RequiredKeys too, so that its
// absence is reported before its value is read.
const QList<QByteArray> ParameterKeys = {"p29", "p320", "p299", "p321", "p319"};

QByteArray jsonBody(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The HTTP status is separate from the "n" in the body: handle passes 404 or 405 for a wrong path
// or method, while shapeAnswer passes 200 for a refused update.
HttpAnswer errorAnswer(int status, const QString &error)
{
    return {status, "application/json",
            jsonBody({{QStringLiteral("status"), QStringLiteral("n")}, {QStringLiteral("error"), error}}), 0};
}

// Strict UTF-8: a client that sends another encoding (GBK, Latin-1) is told so instead of
// having its text stored as replacement characters.
bool decodeUtf8(const QByteArray &bytes, QString &text)
{
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of keeping it
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens as the result is converted to QString, so hasError must be asked after
    // this assignment. On failure text may hold replacement characters, and callers must not use
    // it.
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

ErpEndpoint::ErpEndpoint(TechParamStore &store, FaultMode fault) : m_store(store), m_fault(fault) {}

HttpAnswer ErpEndpoint::handle(const QByteArray &method, const QByteArray &target)
{
    // Only the first '?' separates: "/crontab/updatetechparam?tech_id=7" gives the query
    // "tech_id=7", and a later '?' stays in the query.
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);

    // Handled apart from updates, so reading the last query neither overwrites it nor meets a
    // fault mode.
    if (path == LastRequestPath) {
        if (method != "GET")
            return errorAnswer(405, QStringLiteral("只支持 GET"));
        return {200, "text/plain", m_lastQuery, 0};
    }
    if (path != UpdatePath)
        return errorAnswer(404, QStringLiteral("没有这个地址 %1").arg(QString::fromLatin1(path)));
    if (method != "GET")
        return errorAnswer(405, QStringLiteral("只支持 GET"));

    // Stored before the update is tried, so a test can read back even a query that was refused or
    // met a fault. It stays as received, with its percent-encoding.
    m_lastQuery = query;
    HttpAnswer answer = updateTechParam(query);
    // Set on whatever updateTechParam returned, so refusals are delayed as well as successes.
    if (m_fault.kind() == FaultMode::Kind::Delay)
        answer.delayMs = m_fault.delayMs();
    return answer;
}

HttpAnswer ErpEndpoint::updateTechParam(const QByteArray &rawQuery)
{
    // These three modes return before the query is parsed, so the store is never called and the
    // sheet stays as it was.
    if (m_fault.kind() == FaultMode::Kind::Http500)
        return {500, "text/html", "<html><body><h1>500 Internal Server Error</h1></body></html>\n", 0};
    if (m_fault.kind() == FaultMode::Kind::Http502)
        return {502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>\n", 0};
    if (m_fault.kind() == FaultMode::Kind::Http404)
        return {404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>\n", 0};

    const RawQuery query = RawQuery::parse(rawQuery);
    // The first missing key in list order is the one named in the answer.
    for (const QByteArray &key : RequiredKeys) {
        if (!query.contains(key))
            return shapeAnswer(false, QStringLiteral("缺少参数 %1").arg(QString::fromLatin1(key)));
    }

    QString techIdText;
    if (!decodeUtf8(query.value("tech_id"), techIdText))
        return shapeAnswer(false, QStringLiteral("参数 tech_id 不是有效的UTF-8"));
    // Ten digits always fit a qlonglong, so the conversion cannot overflow. "3000000000" matches
    // but exceeds INT_MAX and is refused below; "-5" does not match and becomes -1, refused by the
    // same test.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,10}$"));
    const qlonglong techId = decimal.match(techIdText).hasMatch() ? techIdText.toLongLong() : -1;
    if (techId < 0 || techId > INT_MAX)
        return shapeAnswer(false, QStringLiteral("工艺单不存在 %1").arg(techIdText));

    // The refusal the ERP gives for a sheet it will not change (locked by an approval, say).
    if (m_fault.refusesTech(techId))
        return shapeAnswer(false, QStringLiteral("工艺单 %1 正在审核中，不能修改").arg(techId));

    // All values are decoded before the store is called, so bad bytes in the last one leave
    // nothing half applied.
    QMap<QString, QString> values;
    for (const QByteArray &key : ParameterKeys) {
        QString text;
        if (!decodeUtf8(query.value(key), text))
            return shapeAnswer(false, QStringLiteral("参数 %1 不是有效的UTF-8").arg(QString::fromLatin1(key)));
        values.insert(QString::fromLatin1(key), text);
    }

    // The cast keeps the value, since techId was checked to lie between 0 and INT_MAX.
    const TechParamStore::Result result = m_store.apply(int(techId), values);
    return shapeAnswer(result.ok, result.error);
}

// Refusals pass through the same switch as successes, so Encoded, for one, also encodes an "n"
// answer.
HttpAnswer ErpEndpoint::shapeAnswer(bool ok, const QString &error) const
{
    HttpAnswer answer =
        ok ? HttpAnswer{200, "application/json", jsonBody({{QStringLiteral("status"), QStringLiteral("y")}}), 0}
           : errorAnswer(200, error);
    switch (m_fault.kind()) {
    // Nothing to change here: handle adds the delay, the plain HTTP errors returned earlier, and
    // FailTech's refusal arrives as ok = false.
    case FaultMode::Kind::None:
    case FaultMode::Kind::Delay:
    case FaultMode::Kind::Http500:
    case FaultMode::Kind::Http502:
    case FaultMode::Kind::Http404:
    case FaultMode::Kind::FailTech: break;
    case FaultMode::Kind::Http502Applied:
        // The change is in: the gateway in front of the ERP gave up waiting all the same.
        answer = {502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>\n", 0};
        break;
    case FaultMode::Kind::CutApplied: answer.cut = true; break;
    // 3600 * 1000 ms is one hour; the store has already been called by then.
    case FaultMode::Kind::Hold: answer.delayMs = 3600 * 1000; break;
    case FaultMode::Kind::NotJson:
        answer.contentType = "text/html";
        answer.body = "<html><body>更新完成</body></html>\n";
        break;
    // Only the body is encoded; the status and content type stay those of the normal answer.
    case FaultMode::Kind::Encoded: answer.body = RawQuery::percentEncodeAll(answer.body); break;
    case FaultMode::Kind::StatusUpperY:
        // Only a success is respelled; a refusal keeps its "n" and its error text.
        if (ok)
            answer.body = jsonBody({{QStringLiteral("status"), QStringLiteral("Y")}});
        break;
    case FaultMode::Kind::StatusTrue:
        if (ok)
            answer.body = jsonBody({{QStringLiteral("status"), true}});
        break;
    }
    return answer;
}
