#pragma once

#include "database/buffer_column.h"

#include <QList>
#include <QVariant>

class QSqlQuery;
class QSqlRecord;

// The rows of a buffered data set, kept column by column (see TBufferColumn): a row costs about what
// its values take, not a list of variants. Rows get an identity for bookmarks only once somebody
// asks for one.
class TRowBuffer
{
public:
    using TRowId = quint64;

    TRowBuffer() = default;
    // Columns of the record's fields' types, no rows.
    explicit TRowBuffer(const QSqlRecord &fields);

    int columnCount() const { return int(m_columns.size()); }
    int rowCount() const { return m_rowCount; }
    bool isEmpty() const { return m_rowCount == 0; }
    const TBufferColumn &column(int column) const { return m_columns.at(column); }

    QVariant value(int row, int column) const { return m_columns.at(column).value(row); }
    QList<QVariant> row(int row) const;

    // Appends every row an executed query has left; the caller checks the query for an error.
    void readAll(QSqlQuery &query);
    // id: the identity the row had before it was removed (0: a new row).
    void insert(int row, const QList<QVariant> &values, quint64 id = 0);
    void set(int row, const QList<QVariant> &values);
    // Answers the identity the row had (0 when none was asked for).
    quint64 remove(int row);

    // The first row whose values in the columns are the values (NULL only equals NULL), or -1.
    int find(const QList<int> &columns, const QVariantList &values) const;

    // The identity of a row, the same for as long as the row is in the buffer and never given to
    // another row; 0 for no row.
    TRowId rowId(int row) const;
    // The row of an identity, or -1.
    int rowOf(TRowId id) const;

private:
    QList<TBufferColumn> m_columns;
    int m_rowCount = 0;
    mutable QList<TRowId> m_ids; // empty until rowId() is first asked
};
