/*
 * Packs one column's texts into a single UTF-16 string, with a start and a length per row beside
 * it. New characters go to the end of the pool through store(), so after an insert() or a set()
 * the pool's order may differ from row order, while the two lists stay in step with the rows.
 * Characters that lose their row are only counted until compact() rewrites the pool.
 */
#include "database/text_pool.h"

#include <limits>

namespace {

constexpr qsizetype PoolBound = std::numeric_limits<quint32>::max();
// The pool is written anew once this much of it, and more than half, is no longer referred to.
constexpr qsizetype CompactAbove = 4096;

} // namespace

void TTextPool::reserve(qsizetype rows, qsizetype units)
{
    m_starts.reserve(rows);
    m_lengths.reserve(rows);
    m_pool.reserve(units);
}

void TTextPool::squeeze()
{
    m_starts.squeeze();
    m_lengths.squeeze();
    // Copying the pool costs as much as a quarter of it left unused.
    if (m_pool.capacity() > m_pool.size() + m_pool.size() / 4)
        m_pool.squeeze();
}

// A length must fit qint32 because the sign is used: -1 marks a null QString.
bool TTextPool::fits(qsizetype length) const
{
    return length <= std::numeric_limits<qint32>::max() && m_pool.size() + length <= PoolBound;
}

QString TTextPool::string(qsizetype row) const
{
    const QStringView t = text(row);
    return t.isNull() ? QString() : t.toString();
}

quint32 TTextPool::store(const QString &text, qint32 &length)
{
    if (text.isNull()) {
        length = -1;
        return 0;
    }
    length = static_cast<qint32>(text.size());
    const auto start = static_cast<quint32>(m_pool.size());
    m_pool.append(text);
    return start;
}

void TTextPool::append(const QString &text)
{
    qint32 length = 0;
    m_starts.append(store(text, length));
    m_lengths.append(length);
}

void TTextPool::insert(qsizetype row, const QString &text)
{
    qint32 length = 0;
    m_starts.insert(row, store(text, length));
    m_lengths.insert(row, length);
}

// The old length is counted before it is overwritten; a null row's -1 counts as 0.
void TTextPool::set(qsizetype row, const QString &text)
{
    m_unused += qMax(m_lengths.at(row), 0);
    qint32 length = 0;
    m_starts[row] = store(text, length);
    m_lengths[row] = length;
    compact();
}

void TTextPool::remove(qsizetype row)
{
    m_unused += qMax(m_lengths.at(row), 0);
    m_starts.remove(row);
    m_lengths.remove(row);
    compact();
}

void TTextPool::compact()
{
    // Both limits must be passed: with 10000 units in the pool, 5000 unused ones stay, while 5001
    // lead to a new pool of 4999.
    if (m_unused <= CompactAbove || m_unused <= m_pool.size() / 2)
        return;
    QString pool;
    pool.reserve(m_pool.size() - m_unused);
    for (qsizetype row = 0; row < m_lengths.size(); ++row) {
        if (m_lengths.at(row) <= 0)
            continue;
        const auto start = static_cast<quint32>(pool.size());
        pool.append(QStringView(m_pool).sliced(m_starts.at(row), m_lengths.at(row)));
        m_starts[row] = start;
    }
    m_pool = std::move(pool);
    m_unused = 0;
}
