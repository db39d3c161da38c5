/*
 * Turns text or raw file bytes into lines, with CR LF counted as one break in both forms. The
 * first function walks text that is already decoded. The second picks the encoding from the
 * leading mark, looks for breaks in the undecoded bytes one code unit at a time, and gives each
 * line its own decoder, so that validity is settled per line. The two share no state.
 */
#include "base/text_lines.h"

#include <QStringDecoder>

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start).toString();
        // In "a\r\nb" the CR at 1 moves i to 2 and start to 3; without this step the LF would add
        // an empty line.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start).toString();
    return lines;
}

TDecodedText decodeTextLines(const QByteArray &bytes)
{
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    const bool utf16 = littleEndian || bytes.startsWith("\xFE\xFF");
    const int unitBytes = utf16 ? 2 : 1;
    const qsizetype markBytes = utf16 ? 2 : bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QStringConverter::Encoding encoding = !utf16         ? QStringConverter::Utf8
                                                : littleEndian ? QStringConverter::Utf16LE
                                                               : QStringConverter::Utf16BE;
    const QByteArrayView data = QByteArrayView(bytes).sliced(markBytes);
    const auto unitAt = [&](qsizetype at) {
        if (!utf16)
            return uint(uchar(data[at]));
        const uint first = uchar(data[at]);
        const uint second = uchar(data[at + 1]);
        return littleEndian ? (second << 8 | first) : (first << 8 | second);
    };

    TDecodedText result;
    result.utf16 = utf16;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = start;
        // Whole units are compared, not bytes: in little-endian UTF-16 the bytes 0A 4E are the
        // character U+4E0A, not a line feed.
        while (end + unitBytes <= data.size() && unitAt(end) != '\n' && unitAt(end) != '\r')
            end += unitBytes;
        if (end + unitBytes > data.size())
            end = data.size(); // an odd last byte stays with its line
        const QByteArrayView line = data.sliced(start, end - start);
        // ConvertInitialBom keeps the decoder from swallowing a U+FEFF that begins a line.
        QStringDecoder decode(encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        TDecodedLine decoded{decode(line), true};
        // Qt's UTF-16 decoder lets an odd byte and a cut surrogate pair through: checked here.
        decoded.valid = !decode.hasError() && !(utf16 && (line.size() % 2 != 0 || !decoded.text.isValidUtf16()));
        result.lines.append(decoded);
        if (end >= data.size())
            break;
        if (unitAt(end) == '\r' && end + 2 * unitBytes <= data.size() && unitAt(end + unitBytes) == '\n')
            end += unitBytes;
        start = end + unitBytes;
    }
    return result;
}
