#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

class TBufferColumn;

// What locate looks for in one column: the first row whose value, read as text, equals the text of
// the value sought or begins with it, with or without letter case; NULL is found only by NULL.
// Texts are compared where they are stored and integers by number or by their digits, so a search
// makes no text of the values it passes; other kinds are read as text one by one.
class TRowSearch
{
public:
    TRowSearch(const QVariant &value, bool partial, Qt::CaseSensitivity cs);

    // The first row from which on, or -1.
    qsizetype findIn(const TBufferColumn &column, qsizetype from = 0) const;
    bool matches(const TBufferColumn &column, qsizetype row) const;

private:
    bool matchesText(QStringView text) const;
    bool matchesInteger(qint64 n, bool isUnsigned) const;

    bool m_null;
    bool m_partial;
    Qt::CaseSensitivity m_cs;
    QString m_text;
    // The text as digits (ASCII), when it is made of such characters at all.
    std::optional<QByteArray> m_digits;
    // The number the text names exactly as its value would be written ("7", not "07" or "+7").
    std::optional<qint64> m_signed;
    std::optional<quint64> m_unsigned;
};
