/*
 * Splits a query into decoded key and value pairs, kept in order of arrival with duplicates, and
 * looks them up by their decoded key.
 */
#include "tools/emulator/raw_query.h"

#include "model/percent_encoding.h"

RawQuery RawQuery::parse(const QByteArray &query)
{
    RawQuery result;
    if (query.isEmpty())
        return result;
    for (const QByteArray &part : query.split('&')) {
        if (part.isEmpty())
            continue;
        // Splits at the first '=': "a=1=2" gives "a" and "1=2". Decoding comes after the splits,
        // so %26 and %3D never act as separators.
        const qsizetype eq = part.indexOf('=');
        const QByteArray key = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        result.m_items.append({percentDecode(key), percentDecode(value)});
    }
    return result;
}

QByteArray RawQuery::percentDecode(const QByteArray &text) { return ::percentDecode(text, LonePercent::Keep); }

QByteArray RawQuery::percentEncodeAll(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Plain char may be signed, and a byte from 0x80 up would then give a negative index. 0xE5
        // gives digits 14 and 5, "%E5".
        const auto b = static_cast<unsigned char>(c);
        out.append('%');
        out.append(digits[b >> 4]);
        out.append(digits[b & 0x0F]);
    }
    return out;
}

bool RawQuery::contains(const QByteArray &key) const
{
    for (const auto &item : m_items) {
        if (item.first == key)
            return true;
    }
    return false;
}

QByteArray RawQuery::value(const QByteArray &key) const
{
    // Searches backwards, so "a=1&a=2" answers "2"; contains() tells a missing key from an empty
    // value.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (m_items.at(i).first == key)
            return m_items.at(i).second;
    }
    return {};
}
