#include "model/percent_encoding.h"

#include <array>

namespace {

// Which bytes are written as %XX: controls and the blank, 0x7F and above, and the reserved
// characters; a table built once at compile time keeps long values cheap.
constexpr std::array<bool, 256> makeEncodeTable()
{
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = b <= 0x20 || b >= 0x7F;
    for (const char r : "\"#%&+/:;<=>?@[\\]^_`{|}~")
        if (r != '\0')
            table[static_cast<unsigned char>(r)] = true;
    return table;
}

constexpr std::array<bool, 256> kMustEncode = makeEncodeTable();

bool mustEncode(unsigned char byte) { return kMustEncode[byte]; }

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
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray result;
    result.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (mustEncode(byte)) {
            result.append('%');
            result.append(hexDigits[byte >> 4]);
            result.append(hexDigits[byte & 0x0F]);
        } else {
            result.append(c);
        }
    }
    return result;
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
        const int high = i + 1 < encoded.size() ? hexValue(encoded.at(i + 1)) : -1;
        const int low = i + 2 < encoded.size() ? hexValue(encoded.at(i + 2)) : -1;
        if (high >= 0 && low >= 0) {
            result.append(char(high * 16 + low));
            i += 2;
        } else if (lone == LonePercent::Keep) {
            result.append(c);
        }
    }
    return result;
}
