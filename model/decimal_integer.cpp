/*
 * Converts a whole text to an int or answers nothing, checking the range after each digit.
 */
#include "model/decimal_integer.h"

#include <limits>

std::optional<int> parseDecimalInteger(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    const QStringView digits = negative ? text.mid(1) : text;
    if (digits.isEmpty())
        return std::nullopt;

    // Accumulate towards the negative side so that the minimum value fits as well.
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // The bound is 2147483648, one above the maximum, so that "-2147483648" passes; without a
        // minus sign the last check refuses it. Stopping here also keeps value from overflowing.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}
