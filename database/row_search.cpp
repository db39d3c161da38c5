#include "database/row_search.h"

#include "database/buffer_column.h"

#include <charconv>
#include <cstring>

TRowSearch::TRowSearch(const QVariant &value, bool partial, Qt::CaseSensitivity cs)
    : m_null(value.isNull()), m_partial(partial), m_cs(cs), m_text(value.toString())
{
    // A digit or a minus sign has no other letter case, so integers compare the same either way.
    bool ascii = true;
    for (const QChar c : std::as_const(m_text))
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        m_digits = m_text.toLatin1();
    bool ok = false;
    const qint64 n = m_text.toLongLong(&ok);
    if (ok && QString::number(n) == m_text)
        m_signed = n;
    const quint64 u = m_text.toULongLong(&ok);
    if (ok && QString::number(u) == m_text)
        m_unsigned = u;
}

bool TRowSearch::matchesText(QStringView text) const
{
    return m_partial ? text.startsWith(m_text, m_cs) : text.compare(m_text, m_cs) == 0;
}

bool TRowSearch::matchesInteger(qint64 n, bool isUnsigned) const
{
    if (!m_partial) {
        if (isUnsigned)
            return m_unsigned && *m_unsigned == static_cast<quint64>(n);
        return m_signed && *m_signed == n;
    }
    if (!m_digits)
        return false;
    char buffer[24];
    const std::to_chars_result written = isUnsigned
                                             ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<quint64>(n))
                                             : std::to_chars(buffer, buffer + sizeof buffer, n);
    const qsizetype length = written.ptr - buffer;
    return m_digits->size() <= length && std::memcmp(buffer, m_digits->constData(), m_digits->size()) == 0;
}

bool TRowSearch::matches(const TBufferColumn &column, qsizetype row) const
{
    const bool null = column.isNull(row);
    if (null || m_null)
        return null && m_null;
    switch (column.kind()) {
    case TBufferColumn::Kind::Text: return matchesText(column.text(row));
    case TBufferColumn::Kind::Integer: return matchesInteger(column.integer(row), column.isUnsigned());
    default: return matchesText(column.value(row).toString());
    }
}

qsizetype TRowSearch::findIn(const TBufferColumn &column, qsizetype from) const
{
    const qsizetype rows = column.size();
    // The kind is the same for every row: decided once, outside the loop.
    if (!m_null && column.kind() == TBufferColumn::Kind::Text) {
        // Most rows differ from the text sought in their first character: an ASCII one is told apart
        // without the comparison (letters outside ASCII that fold into it, such as the Kelvin sign,
        // are not ASCII themselves and go the long way).
        const char16_t first = m_text.isEmpty() ? 0 : m_text.front().unicode();
        const bool quick = first != 0 && first < 0x80;
        const char16_t lower = m_cs == Qt::CaseInsensitive && first >= u'A' && first <= u'Z' ? first + 32 : first;
        const char16_t upper = m_cs == Qt::CaseInsensitive && first >= u'a' && first <= u'z' ? first - 32 : first;
        for (qsizetype row = from; row < rows; ++row) {
            if (column.isNull(row))
                continue;
            const QStringView text = column.text(row);
            if (quick) {
                if (text.isEmpty())
                    continue;
                const char16_t c = text.front().unicode();
                if (c < 0x80 && c != lower && c != upper)
                    continue;
            }
            if (matchesText(text))
                return row;
        }
        return -1;
    }
    for (qsizetype row = from; row < rows; ++row)
        if (matches(column, row))
            return row;
    return -1;
}
