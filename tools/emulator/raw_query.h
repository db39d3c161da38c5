#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// A URL query string taken apart exactly as it arrived: split at '&' and '=', each part
// percent-decoded to bytes. Nothing else is interpreted ('+' stays '+'), so what the client
// encoded is what the emulator sees.
class RawQuery
{
public:
    static RawQuery parse(const QByteArray &query);

    // '%' with two hex digits becomes that byte; a '%' without them stays as it is.
    static QByteArray percentDecode(const QByteArray &text);

    // Every byte as %XX with upper-case digits.
    static QByteArray percentEncodeAll(const QByteArray &bytes);

    bool contains(const QByteArray &key) const;
    // The decoded value of the last occurrence of key (as a web form handler reads it).
    QByteArray value(const QByteArray &key) const;
    const QList<QPair<QByteArray, QByteArray>> &items() const { return m_items; }

private:
    QList<QPair<QByteArray, QByteArray>> m_items;
};
