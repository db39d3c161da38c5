#include "database/row_buffer.h"

#include "database/sql_values.h"

#include <QAtomicInteger>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

TRowBuffer::TRowId nextRowId()
{
    // Unique across buffers, so a bookmark of rows read before never names a row read again.
    static QAtomicInteger<quint64> last;
    return last.fetchAndAddRelaxed(1) + 1;
}

// After this many rows the text read so far tells how much room the rest will need.
constexpr int SampleRows = 64;
constexpr qsizetype TextGuessBound = 16 * 1024 * 1024;

} // namespace

TRowBuffer::TRowBuffer(const QSqlRecord &fields)
{
    m_columns.reserve(fields.count());
    for (int c = 0; c < fields.count(); ++c)
        m_columns.append(TBufferColumn(fields.field(c).metaType()));
}

QList<QVariant> TRowBuffer::row(int row) const
{
    QList<QVariant> values;
    values.reserve(m_columns.size());
    for (const TBufferColumn &column : m_columns)
        values.append(column.value(row));
    return values;
}

void TRowBuffer::readAll(QSqlQuery &query)
{
    const qsizetype columns = m_columns.size();
    const int expected = query.size(); // known for a stored result; -1 otherwise
    const int first = m_rowCount;
    if (expected > 0)
        for (TBufferColumn &column : m_columns)
            column.reserve(m_rowCount + expected);
    TBufferColumn *const each = m_columns.data();
    while (query.next()) {
        for (qsizetype c = 0; c < columns; ++c)
            each[c].append(query.value(int(c)));
        if (++m_rowCount - first == SampleRows && expected > SampleRows) {
            // Room for the rest of the texts at their length so far and an eighth more; a guess
            // beyond the bound is left to growing as needed.
            for (TBufferColumn &column : m_columns) {
                const qsizetype guess = column.textUnits() * (expected + expected / 8) / SampleRows;
                if (column.kind() == TBufferColumn::Kind::Text && guess <= TextGuessBound)
                    column.reserve(first + expected, guess);
            }
        }
    }
    for (TBufferColumn &column : m_columns)
        column.squeeze();
    if (!m_ids.isEmpty())
        for (int row = first; row < m_rowCount; ++row)
            m_ids.append(nextRowId());
}

void TRowBuffer::insert(int row, const QList<QVariant> &values, quint64 id)
{
    for (qsizetype c = 0; c < m_columns.size(); ++c)
        m_columns[c].insert(row, values.value(c));
    ++m_rowCount;
    // A row that had an identity gets it back, also into a buffer it had left empty.
    if (!m_ids.isEmpty() || id != 0)
        m_ids.insert(row, id != 0 ? id : nextRowId());
}

void TRowBuffer::set(int row, const QList<QVariant> &values)
{
    for (qsizetype c = 0; c < m_columns.size(); ++c)
        m_columns[c].set(row, values.value(c));
}

quint64 TRowBuffer::remove(int row)
{
    for (TBufferColumn &column : m_columns)
        column.remove(row);
    --m_rowCount;
    return m_ids.isEmpty() ? 0 : m_ids.takeAt(row);
}

int TRowBuffer::find(const QList<int> &columns, const QVariantList &values) const
{
    for (int row = 0; row < m_rowCount; ++row) {
        bool same = true;
        for (qsizetype k = 0; k < columns.size() && same; ++k)
            same = sameValue(value(row, columns.at(k)), values.value(k));
        if (same)
            return row;
    }
    return -1;
}

TRowBuffer::TRowId TRowBuffer::rowId(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return 0;
    if (m_ids.isEmpty()) {
        m_ids.reserve(m_rowCount);
        for (int r = 0; r < m_rowCount; ++r)
            m_ids.append(nextRowId());
    }
    return m_ids.at(row);
}

int TRowBuffer::rowOf(TRowId id) const
{
    if (id == 0)
        return -1;
    return int(m_ids.indexOf(id));
}
