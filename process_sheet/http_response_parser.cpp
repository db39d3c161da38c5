/*
 * Turns received bytes into status, headers and body with a state machine over one buffer. feed()
 * appends bytes and repeats step() until a step lacks input, ends the response or fails; the end
 * of the headers decides how the body is framed. The owner calls finish() when the connection
 * closes, which is the one way to complete a body that has neither length nor chunking. Done and
 * Failed are final.
 */
#include "process_sheet/http_response_parser.h"

#include <QRegularExpression>

namespace {

// Anything longer is not the short answer the ERP endpoint sends.
constexpr qsizetype MaxLineBytes = 8 * 1024;
// Header lines of interim answers count too, because the counter runs on across them.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;

// toLongLong would accept a sign, so the digits are checked first; an empty text is no number
// either.
bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

QByteArray THttpResponseParser::header(const QByteArray &name) const
{
    for (const auto &[key, value] : m_headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Answers false so that callers can return it directly, which also stops the loop in feed().
bool THttpResponseParser::fail(const QString &error)
{
    m_state = State::Failed;
    m_error = error;
    m_buffer.clear();
    return false;
}

// Takes one line (ending in CR LF or a bare LF) off the buffer, without its ending.
bool THttpResponseParser::takeLine(QByteArray &line)
{
    // Without a line end the buffer stays untouched, so a line split over two feeds is read whole
    // later.
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return false;
    line = m_buffer.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_buffer.remove(0, end + 1);
    return true;
}

bool THttpResponseParser::parseStatusLine(const QByteArray &line)
{
    static const QRegularExpression pattern(QStringLiteral("^HTTP/1\\.[0-9] ([0-9]{3})(?: (.*))?$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        return fail(QStringLiteral("应答不是 HTTP 应答（状态行：%1）").arg(QString::fromLatin1(line.left(80))));
    m_status = m.captured(1).toInt();
    m_reason = m.captured(2).toLatin1();
    // Headers of an interim answer must not count for the real one.
    m_headers.clear();
    m_state = State::Headers;
    return true;
}

bool THttpResponseParser::parseHeaderLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // Rejects a line without a colon (-1) and one with an empty name (0); further colons belong to
    // the value.
    if (colon <= 0)
        return fail(QStringLiteral("HTTP 应答的头部无效"));
    m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return true;
}

bool THttpResponseParser::startBody()
{
    // Interim answers (1xx) are followed by the real one.
    if (m_status >= 100 && m_status < 200) {
        m_state = State::StatusLine;
        return true;
    }
    if (m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return true;
    }
    // Looked at before Content-Length and so overrides it. With "gzip, chunked" the last coding
    // frames the body; when the last one is something else, the body runs to the close.
    const QByteArray coding = header("Transfer-Encoding").toLower();
    if (!coding.isEmpty()) {
        m_state = coding.split(',').last().trimmed() == "chunked" ? State::ChunkSize : State::UntilClose;
        return true;
    }
    QByteArray length;
    for (const auto &[key, value] : std::as_const(m_headers)) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        // Repeated lengths must agree: 12 and 12 pass, 12 and 13 fail. Fifteen digits stay well
        // inside qint64.
        if (!isDigits(value) || value.size() > 15 || (!length.isEmpty() && length != value))
            return fail(QStringLiteral("HTTP 应答的 Content-Length 无效"));
        length = value;
    }
    if (length.isEmpty()) {
        m_state = State::UntilClose;
        return true;
    }
    m_remaining = length.toLongLong();
    m_state = m_remaining == 0 ? State::Done : State::Body;
    return true;
}

// One parsing step; answers false when more bytes are needed or the response is done or broken.
bool THttpResponseParser::step()
{
    QByteArray line;
    switch (m_state) {
    case State::StatusLine:
        if (!takeLine(line))
            return false;
        return parseStatusLine(line);
    case State::Headers:
        if (!takeLine(line))
            return false;
        m_headerBytes += line.size() + 2;
        if (m_headerBytes > MaxHeaderBytes)
            return fail(QStringLiteral("HTTP 应答的头部过长"));
        return line.isEmpty() ? startBody() : parseHeaderLine(line);
    case State::Body: {
        // With 10 bytes remaining and 4 in the buffer, 4 are taken and 6 remain; bytes beyond the
        // length stay unread in the buffer.
        const QByteArray part = m_buffer.left(m_remaining);
        m_body += part;
        m_buffer.remove(0, part.size());
        m_remaining -= part.size();
        if (m_remaining == 0)
            m_state = State::Done;
        return false;
    }
    case State::ChunkSize: {
        if (!takeLine(line))
            return false;
        const qsizetype extension = line.indexOf(';');
        const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
        bool ok = false;
        // The size is hexadecimal: "1A;x=y" gives 26. More than 15 digits leave ok false and fail.
        m_remaining = size.size() <= 15 ? size.toLongLong(&ok, 16) : 0;
        if (!ok || m_remaining < 0 || size.startsWith('+') || size.startsWith('-'))
            return fail(QStringLiteral("HTTP 应答的分块长度无效"));
        m_state = m_remaining == 0 ? State::Trailers : State::ChunkData;
        return true;
    }
    case State::ChunkData: {
        // Without this test an empty buffer would make no progress yet answer true, and feed()
        // would loop forever.
        if (m_buffer.isEmpty())
            return false;
        const QByteArray part = m_buffer.left(m_remaining);
        m_body += part;
        m_buffer.remove(0, part.size());
        m_remaining -= part.size();
        if (m_remaining == 0)
            m_state = State::ChunkEnd;
        return true;
    }
    case State::ChunkEnd:
        if (!takeLine(line))
            return false;
        if (!line.isEmpty())
            return fail(QStringLiteral("HTTP 应答的分块格式无效"));
        m_state = State::ChunkSize;
        return true;
    // Trailer lines are read past and not kept; the empty line ends the response.
    case State::Trailers:
        if (!takeLine(line))
            return false;
        if (line.isEmpty())
            m_state = State::Done;
        return true;
    case State::UntilClose:
        m_body += m_buffer;
        m_buffer.clear();
        return false;
    case State::Done:
    case State::Failed:
        return false;
    }
    return false;
}

bool THttpResponseParser::feed(const QByteArray &bytes)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true; // bytes after the response are not ours
    m_buffer += bytes;
    while (step()) {
    }
    const bool waitsForLine = m_state == State::StatusLine || m_state == State::Headers
        || m_state == State::ChunkSize || m_state == State::ChunkEnd || m_state == State::Trailers;
    // What is left in these states is an unfinished line. Body states are exempt, as their data
    // may be longer than a line.
    if (waitsForLine && m_buffer.size() > MaxLineBytes)
        return fail(QStringLiteral("HTTP 应答的一行过长"));
    return m_state != State::Failed;
}

bool THttpResponseParser::finish()
{
    if (m_state == State::UntilClose) {
        m_state = State::Done;
        return true;
    }
    if (m_state == State::Done)
        return true;
    if (m_state == State::Failed)
        return false;
    // Separates a server that sent nothing from one that stopped midway, for example after 7 of 10
    // announced bytes.
    if (m_state == State::StatusLine && m_buffer.isEmpty())
        return fail(QStringLiteral("ERP 服务器没有应答就关闭了连接"));
    return fail(QStringLiteral("ERP 服务器在应答完整之前关闭了连接"));
}
