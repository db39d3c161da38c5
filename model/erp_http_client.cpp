#include "model/erp_http_client.h"

#include "erp/error_sentences.h"

#include "base/app_error.h"
#include "base/background_work.h"

#include <curl/curl.h>

namespace {

std::atomic<bool> g_curlReady{false};

// What the worker thread hands back to the waiting thread.
struct TTransfer
{
    QByteArray url;
    int timeoutSeconds = 0;
    bool tooLong = false; // the answer passed maxAnswerBytes
    CURLcode result = CURLE_OK;
    long status = 0;
    QByteArray statusLine;
    QByteArray body;
    long requestSize = 0; // bytes of the request that went out
    char error[CURL_ERROR_SIZE] = {};
};

size_t takeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    if (n > size_t(TErpHttpClient::maxAnswerBytes - t->body.size())) {
        t->tooLong = true;
        return 0; // ends the transfer
    }
    t->body.append(data, qsizetype(n));
    return n;
}

size_t takeHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const QByteArray line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/"))
        t->statusLine = line.trimmed(); // the last one counts (after a 100 Continue)
    return size * count;
}

void perform(TTransfer &t)
{
    CURL *curl = curl_easy_init();
    if (!curl) {
        t.result = CURLE_FAILED_INIT;
        return;
    }
    // "Accept:" drops curl's default header: the ERP gets exactly the request it always got.
    curl_slist *headers = curl_slist_append(nullptr, "Accept:");
    headers = curl_slist_append(headers, "Connection: close");
    curl_easy_setopt(curl, CURLOPT_URL, t.url.constData());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); // the target as given, byte for byte
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // the plant's ERP is reached directly
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(t.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(TErpHttpClient::maxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    t.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &t.requestSize);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

QString failureText(const TTransfer &t, const QString &host, quint16 port, int timeoutSeconds)
{
    const QString where = QString::fromUtf8(TErpHttpClient::urlAuthority(host, port));
    if (t.tooLong || t.result == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("ERP 服务器 %1 的应答太长（超过 %2 字节），已放弃")
            .arg(where)
            .arg(TErpHttpClient::maxAnswerBytes);
    const QString detail = QString::fromLocal8Bit(t.error[0] ? t.error : curl_easy_strerror(t.result));
    switch (t.result) {
    case CURLE_COULDNT_CONNECT: return QStringLiteral("无法连接 ERP 服务器 %1：连接被拒绝（%2）").arg(where, detail);
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("找不到 ERP 服务器 %1").arg(host);
    case CURLE_OPERATION_TIMEDOUT: {
        const QString text = QStringLiteral("ERP 服务器 %1 在 %2 秒内没有应答").arg(where).arg(timeoutSeconds);
        // Once the request went out the ERP may have applied it: the user must look before repeating.
        return t.requestSize > 0 ? erpNoAnswerSentence(timeoutSeconds) + u'\n' + text : text;
    }
    case CURLE_GOT_NOTHING: return QStringLiteral("ERP 服务器没有应答就关闭了连接");
    case CURLE_PARTIAL_FILE: return QStringLiteral("ERP 服务器在应答完整之前关闭了连接");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("ERP 服务器的应答不是 HTTP 应答（%1）").arg(detail);
    default: return QStringLiteral("与 ERP 服务器 %1 通信失败（%2）").arg(where, detail);
    }
}

} // namespace

TCurlGlobal::TCurlGlobal()
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw EAppError(QStringLiteral("无法初始化 HTTP 客户端库"));
    g_curlReady = true;
}

TCurlGlobal::~TCurlGlobal()
{
    g_curlReady = false;
    curl_global_cleanup();
}

bool TCurlGlobal::ready() { return g_curlReady; }

QByteArray TErpHttpClient::urlAuthority(const QString &host, int port)
{
    const QByteArray name = host.toUtf8();
    return (host.contains(u':') ? '[' + name + ']' : name) + ':' + QByteArray::number(port);
}

TErpHttpClient::TErpHttpClient(const QString &host, quint16 port, int timeoutSeconds)
    : m_host(host), m_port(port), m_timeoutSeconds(timeoutSeconds)
{
}

TErpHttpResponse TErpHttpClient::get(const QByteArray &target)
{
    // Made lazily, libcurl's global set-up would run while other threads (the store's) are busy.
    if (!TCurlGlobal::ready())
        throw EAppError(QStringLiteral("HTTP 客户端库没有在程序启动时初始化"));
    TTransfer transfer;
    transfer.url = "http://" + urlAuthority(m_host, m_port) + target;
    transfer.timeoutSeconds = m_timeoutSeconds;
    // libcurl works in a thread of its own; how this thread waits (serving the window's events or
    // not) is the caller's policy. The request is bounded by its time-out and always runs to its end.
    runInBackground([&transfer] { perform(transfer); });
    if (transfer.result != CURLE_OK) {
        const QString text = failureText(transfer, m_host, m_port, m_timeoutSeconds);
        if (transfer.requestSize > 0)
            throw EErpAnswerLost(text);
        throw EAppError(text);
    }

    TErpHttpResponse response;
    response.status = int(transfer.status);
    const int reasonAt = transfer.statusLine.indexOf(' ', transfer.statusLine.indexOf(' ') + 1);
    response.reason = reasonAt > 0 ? transfer.statusLine.mid(reasonAt + 1) : QByteArray();
    response.body = transfer.body;
    return response;
}
