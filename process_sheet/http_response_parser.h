#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Reads one HTTP/1.x response as its bytes arrive: the status line, the headers, then the body,
// framed by chunked transfer coding, by Content-Length or by the end of the connection.
class THttpResponseParser
{
public:
    // Takes the next received bytes. Answers false once the bytes cannot be a response; error()
    // then says why, and further bytes are ignored.
    bool feed(const QByteArray &bytes);
    // The connection has ended. Completes a body that runs until the end of the connection;
    // answers false when the response is incomplete.
    bool finish();

    bool isComplete() const { return m_state == State::Done; }
    bool failed() const { return m_state == State::Failed; }
    QString error() const { return m_error; }

    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }
    // The first header of that name (letter case ignored), without surrounding blanks.
    QByteArray header(const QByteArray &name) const;
    QByteArray body() const { return m_body; }

private:
    enum class State { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done, Failed };

    bool fail(const QString &error);
    bool takeLine(QByteArray &line);
    bool parseStatusLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line);
    bool startBody();
    bool step();

    State m_state = State::StatusLine;
    QByteArray m_buffer;
    QString m_error;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qsizetype m_headerBytes = 0;
    qint64 m_remaining = 0;
    QByteArray m_body;
};
