/*
 * Draws numbers from a generator with a fixed seed, shapes each into one of two styles and keeps
 * it if the set has not seen it, until count are found. The styles allow 6*5*999 + 3*2*12*28 =
 * 31,986 different numbers, so count must stay within that for the loop to end.
 */
#include "bench/batch_numbers.h"

#include <QSet>

#include <cstdint>

namespace {

// A fixed linear congruential generator: std::uniform_int_distribution differs between standard
// libraries, this does not.
class Lcg
{
public:
    std::uint32_t next(std::uint32_t bound)
    {
        // Unsigned overflow is the generator's modulus, 2^64. The shift keeps the top 31 bits,
        // because the low bits of such a generator repeat after short periods.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(m_state >> 33) % bound;
    }

private:
    std::uint64_t m_state = 20240305;
};

} // namespace

QStringList makeBatchNumbers(int count)
{
    static const char *const months[] = {"2309", "2310", "2311", "2312", "2401", "2402"};
    Lcg rng;
    QStringList numbers;
    QSet<QString> seen;
    while (numbers.size() < count) {
        QString number;
        if (rng.next(10) < 7) {
            number = QStringLiteral("%1%2%3")
                         .arg(QLatin1String(months[rng.next(6)]))
                         .arg(QLatin1Char("ABCDK"[rng.next(5)]))
                         .arg(rng.next(999) + 1, 3, 10, QLatin1Char('0'));
        } else {
            // Days stop at 28, so that each month has them.
            number = QStringLiteral("%1%2-%3%4")
                         .arg(QLatin1Char("DSW"[rng.next(3)]))
                         .arg(rng.next(2) ? QLatin1String("24") : QLatin1String("23"))
                         .arg(rng.next(12) + 1, 2, 10, QLatin1Char('0'))
                         .arg(rng.next(28) + 1, 2, 10, QLatin1Char('0'));
        }
        if (!seen.contains(number)) {
            seen.insert(number);
            numbers.append(number);
        }
    }
    numbers.sort();
    return numbers;
}
