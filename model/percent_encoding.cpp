/*
 * Converts text to and from percent-encoded bytes; decoding works byte by byte and leaves the
 * character set of the result to the caller.
 */
#include "model/percent_encoding.h"

#include <QUrl>

namespace {

// Returns 0 to 15, or -1 for any other character, so callers can test validity by sign.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray percentEncode(const QString &value)
{
    // Qt keeps A-Z a-z 0-9 - . _ ~ and encodes the rest with upper-case digits; the endpoint's rule
    // also keeps ! $ ' ( ) * , and encodes _ and ~.
    return QUrl::toPercentEncoding(value, QByteArrayLiteral("!$'()*,"), QByteArrayLiteral("_~"));
}

QByteArray percentDecode(const QByteArray &encoded, LonePercent lone)
{
    QByteArray result;
    result.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c != '%') {
            result.append(c);
            continue;
        }
        // The bounds checks make a "%" within the last two bytes count as lone instead of reading
        // past the end.
        const int high = i + 1 < encoded.size() ? hexValue(encoded.at(i + 1)) : -1;
        const int low = i + 2 < encoded.size() ? hexValue(encoded.at(i + 2)) : -1;
        if (high >= 0 && low >= 0) {
            // "%4A" gives 4 * 16 + 10 = 74, the byte "J".
            result.append(char(high * 16 + low));
            i += 2;
        } else if (lone == LonePercent::Keep) {
            // Only the "%" is consumed here, so "%%41" becomes "%A" with Keep and "A" with Drop.
            result.append(c);
        }
    }
    return result;
}
