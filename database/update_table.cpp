/*
 * Works out which columns and key of a table a select covers, and builds the statements that
 * delete, update, insert and reread its rows. Names come from the constructor or from resolve(),
 * which asks the server's information_schema; bindFields() then turns them into positions in the
 * select's rows. The statement builders combine names and positions by the same index, so
 * bindFields() has to run again whenever the select's fields change. canWrite() should hold before
 * a statement is built.
 */
#include "database/update_table.h"

#include "database/sql_connection.h"
#include "database/sql_values.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

TUpdateTable::TUpdateTable(const QString &table, const QStringList &columns, const QStringList &keyFields,
                           const QSqlRecord &fields)
    : m_table(table), m_resolved(true), m_keyFields(keyFields), m_columns(columns)
{
    bindFields(fields);
}

// Starting from a fresh object also clears the resolved flag, so the next resolve() queries the
// server for the new table.
void TUpdateTable::setTable(const QString &table, const QString &keyField)
{
    *this = TUpdateTable();
    m_table = table;
    m_keyField = keyField;
}

// Results are gathered in locals and stored together at the end. If a query throws, the object
// stays unresolved with its former lists, and a later call can try again. An empty field list also
// leaves it unresolved, as there is nothing yet to match columns against.
void TUpdateTable::resolve(TSqlConnection *connection, const QSqlRecord &fields)
{
    // The table written is the one the data set was told: never guessed from the select.
    if (!connection || m_table.isEmpty() || m_resolved || fields.isEmpty())
        return;
    const QVariantMap table{{QStringLiteral("table"), m_table}};
    // The select's own name for a column of the table (column names ignore letter case).
    const auto selectField = [&fields](const QString &column) -> QString {
        for (int i = 0; i < fields.count(); ++i)
            if (fields.fieldName(i).compare(column, Qt::CaseInsensitive) == 0)
                return fields.fieldName(i);
        return {};
    };

    QStringList columns;
    QHash<QString, int> maxChars;
    QSqlQuery c = connection->run(QStringLiteral("SELECT COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH "
                                                 "FROM information_schema.COLUMNS "
                                                 "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :table"),
                                  table);
    while (c.next()) {
        const QString field = selectField(c.value(0).toString());
        // Columns the select does not read are left out, so they never appear in an UPDATE or
        // INSERT. Widths are capped at the int maximum, since a LONGTEXT reports 4294967295.
        if (field.isEmpty())
            continue;
        columns << field;
        if (!c.value(1).isNull())
            maxChars.insert(field, int(qMin<qlonglong>(c.value(1).toLongLong(), std::numeric_limits<int>::max())));
    }

    QStringList keys;
    // A given key field is taken unchecked; if the select does not read it, bindFields() records
    // -1 and canWrite() answers false.
    if (!m_keyField.isEmpty()) {
        keys << m_keyField;
    } else {
        QList<TKeyColumn> keyColumns;
        // The ORDER BY matters: chooseKey() groups neighbouring rows by index name and keeps the
        // columns in the order they arrive.
        QSqlQuery k = connection->run(QStringLiteral("SELECT INDEX_NAME, COLUMN_NAME, NULLABLE, SUB_PART "
                                                     "FROM information_schema.STATISTICS "
                                                     "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :table "
                                                     "AND NON_UNIQUE = 0 ORDER BY INDEX_NAME, SEQ_IN_INDEX"),
                                      table);
        while (k.next())
            keyColumns.append({k.value(0).toString(), selectField(k.value(1).toString()),
                               !k.value(2).toString().trimmed().isEmpty(), !k.value(3).isNull()});
        keys = chooseKey(keyColumns);
    }
    m_columns = columns;
    m_maxChars = maxChars;
    m_keyFields = keys;
    m_resolved = true;
    bindFields(fields);
}

// Both position lists are rebuilt from empty, one entry per name, so entry i here belongs to entry
// i of m_columns or m_keyFields. A missing field keeps its place as -1.
void TUpdateTable::bindFields(const QSqlRecord &fields)
{
    m_columnIndexes.clear();
    m_keyIndexes.clear();
    for (const QString &column : std::as_const(m_columns))
        m_columnIndexes << fields.indexOf(column);
    for (const QString &key : std::as_const(m_keyFields))
        m_keyIndexes << fields.indexOf(key);
}

// One unsuitable column rules out its whole key. A usable PRIMARY wins at once, whatever its
// width; otherwise the key with the fewest columns is taken, and the first one on a tie. With
// PRIMARY not read, a unique key over (code) beats one over (shelf, slot).
QStringList TUpdateTable::chooseKey(const QList<TKeyColumn> &columns)
{
    // A key over a column prefix or over a column the select does not read cannot identify a row
    // here; nor can a unique key over a column that may be NULL (NULLs are never equal).
    struct Key
    {
        QString name;
        QStringList fields;
        bool usable = true;
    };
    QList<Key> keys;
    for (const TKeyColumn &column : columns) {
        if (keys.isEmpty() || keys.last().name != column.index)
            keys.append({column.index, {}, true});
        Key &key = keys.last();
        if (column.field.isEmpty() || column.prefix || (column.nullable && column.index != QLatin1String("PRIMARY")))
            key.usable = false;
        key.fields << column.field;
    }
    const Key *best = nullptr;
    for (const Key &key : std::as_const(keys)) {
        if (!key.usable)
            continue;
        if (key.name == QLatin1String("PRIMARY"))
            return key.fields;
        if (!best || key.fields.size() < best->fields.size())
            best = &key;
    }
    return best ? best->fields : QStringList();
}

// An empty key is refused because it would leave the WHERE clause of a deletion or update without
// a condition.
bool TUpdateTable::canWrite() const
{
    return !m_table.isEmpty() && !m_keyIndexes.isEmpty() && !m_keyIndexes.contains(-1) && !m_columnIndexes.contains(-1);
}

// Doubling a backtick keeps it inside the quoted name: a`b becomes `a``b`.
QString TUpdateTable::quoteIdentifier(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

QVariantList TUpdateTable::keyOf(const QList<QVariant> &row) const
{
    QVariantList key;
    for (const int k : m_keyIndexes)
        key << row.value(k);
    return key;
}

// Besides returning the condition, this adds the old key values to s. The old_key prefix keeps
// them apart from the v0, v1 names of new values in the same UPDATE.
QString TUpdateTable::matchOldKey(const QList<QVariant> &old, TStatement &s) const
{
    QStringList match;
    for (qsizetype k = 0; k < m_keyFields.size(); ++k) {
        const QString name = QStringLiteral("old_key%1").arg(k);
        match << quoteIdentifier(m_keyFields.at(k)) + QStringLiteral(" = :") + name;
        s.values.insert(name, old.value(m_keyIndexes.at(k)));
    }
    return match.join(QStringLiteral(" AND "));
}

TStatement TUpdateTable::deleteRow(const QList<QVariant> &old) const
{
    TStatement s;
    s.sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdentifier(m_table), matchOldKey(old, s));
    return s;
}

// Placeholders are numbered by changed columns, not by position: if only the third column differs,
// its value is v0. Changing key id from 7 to 9 gives SET `id` = :v0 WHERE `id` = :old_key0, with 9
// and 7 bound, so the row is still found.
std::optional<TStatement> TUpdateTable::updateRow(const QList<QVariant> &row, const QList<QVariant> &old) const
{
    TStatement s;
    QStringList parts;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const int c = m_columnIndexes.at(i);
        if (sameValue(row.value(c), old.value(c)))
            continue;
        const QString name = QStringLiteral("v%1").arg(parts.size());
        s.values.insert(name, row.value(c));
        parts << quoteIdentifier(m_columns.at(i)) + QStringLiteral(" = :") + name;
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString match = matchOldKey(old, s);
    s.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                .arg(quoteIdentifier(m_table), parts.join(QStringLiteral(", ")), match);
    return s;
}

TStatement TUpdateTable::insertRow(const QList<QVariant> &row) const
{
    TStatement s;
    QStringList columns, placeholders;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        // at() needs a valid position, which canWrite() checks by refusing any -1.
        const QVariant &v = row.at(m_columnIndexes.at(i));
        if (v.isNull())
            continue;
        const QString name = QStringLiteral("v%1").arg(columns.size());
        s.values.insert(name, v);
        columns << quoteIdentifier(m_columns.at(i));
        placeholders << QStringLiteral(":") + name;
    }
    s.sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quoteIdentifier(m_table), columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
    return s;
}

// The data set's select becomes a derived table, so its own joins and conditions stay untouched
// and the key is compared with its output columns. The select's parameters are kept, and the key
// values join them under tk_row_key names.
TStatement TUpdateTable::reread(const QString &select, const QVariantMap &params, const QVariantList &key) const
{
    TStatement s{{}, params};
    QStringList match;
    for (qsizetype k = 0; k < key.size() && k < m_keyFields.size(); ++k) {
        const QString name = QStringLiteral("tk_row_key%1").arg(k);
        s.values.insert(name, key.at(k));
        match << QStringLiteral("tk_row.") + quoteIdentifier(m_keyFields.at(k)) + QStringLiteral(" = :") + name;
    }
    QString inner = select.trimmed();
    // A closing semicolon would end the statement inside the parentheses. The line break after the
    // select keeps a trailing line comment from swallowing the closing one.
    if (inner.endsWith(QLatin1Char(';')))
        inner.chop(1);
    s.sql = QStringLiteral("SELECT * FROM (\n%1\n) AS tk_row WHERE %2").arg(inner, match.join(QStringLiteral(" AND ")));
    return s;
}
