/*
 * Builds the statements that write and reread a table's rows when columns and key are already
 * known, without asking the server. The constructor fixes where each name stands among the
 * select's fields, and the other methods read rows through those positions. Rows must therefore
 * keep the field order given at construction; a select with other fields needs a new object. Each
 * statement carries its values by placeholder name.
 */
#include "database/write_statements.h"

#include "database/sql_values.h"

TWriteStatements::TWriteStatements(const QString &table, const QStringList &columns, const QStringList &keyFields,
                                   const QSqlRecord &fields)
    : m_table(table), m_columns(columns), m_keyFields(keyFields)
{
    // A name the select does not read is recorded as -1 rather than dropped, which keeps positions
    // and names aligned by index and lets canWrite() detect it.
    for (const QString &column : columns)
        m_columnIndexes << fields.indexOf(column);
    for (const QString &key : keyFields)
        m_keyIndexes << fields.indexOf(key);
}

bool TWriteStatements::canWrite() const
{
    return !m_table.isEmpty() && !m_keyIndexes.isEmpty() && !m_keyIndexes.contains(-1) && !m_columnIndexes.contains(-1);
}

QString TWriteStatements::quoteIdentifier(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

// Values come in the order of the key fields, the order in which reread() pairs them with names
// again.
QVariantList TWriteStatements::keyOf(const QList<QVariant> &row) const
{
    QVariantList key;
    for (const int k : m_keyIndexes)
        key << row.value(k);
    return key;
}

// The condition uses the row's values from before any change, since those are what the server
// still holds.
TStatement TWriteStatements::deleteRow(const QList<QVariant> &old) const
{
    TStatement s;
    QStringList match;
    for (qsizetype k = 0; k < m_keyFields.size(); ++k) {
        const QString name = QStringLiteral("old_key%1").arg(k);
        match << quoteIdentifier(m_keyFields.at(k)) + QStringLiteral(" = :") + name;
        s.values.insert(name, old.value(m_keyIndexes.at(k)));
    }
    s.sql =
        QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdentifier(m_table), match.join(QStringLiteral(" AND ")));
    return s;
}

std::optional<TStatement> TWriteStatements::updateRow(const QList<QVariant> &row, const QList<QVariant> &old) const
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
    // Without a changed column the SET list would be empty, so no statement is made and the caller
    // gets nullopt.
    if (parts.isEmpty())
        return std::nullopt;
    QStringList match;
    for (qsizetype k = 0; k < m_keyFields.size(); ++k) {
        const QString name = QStringLiteral("old_key%1").arg(k);
        match << quoteIdentifier(m_keyFields.at(k)) + QStringLiteral(" = :") + name;
        s.values.insert(name, old.value(m_keyIndexes.at(k)));
    }
    s.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                .arg(quoteIdentifier(m_table), parts.join(QStringLiteral(", ")), match.join(QStringLiteral(" AND ")));
    return s;
}

// Null values are skipped and numbering follows the columns kept: for (null, 'A', 5) the
// placeholders are v0 and v1. A row of nulls gives () VALUES (), which MySQL and MariaDB accept as
// a row of defaults.
TStatement TWriteStatements::insertRow(const QList<QVariant> &row) const
{
    TStatement s;
    QStringList columns, placeholders;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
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

TStatement TWriteStatements::reread(const QString &select, const QVariantMap &params, const QVariantList &key) const
{
    TStatement s{{}, params};
    QStringList match;
    for (qsizetype k = 0; k < key.size() && k < m_keyFields.size(); ++k) {
        const QString name = QStringLiteral("tk_row_key%1").arg(k);
        s.values.insert(name, key.at(k));
        match << QStringLiteral("tk_row.") + quoteIdentifier(m_keyFields.at(k)) + QStringLiteral(" = :") + name;
    }
    QString inner = select.trimmed();
    if (inner.endsWith(QLatin1Char(';')))
        inner.chop(1);
    // Both arguments are filled in one pass, so a %2 inside the select's own text is not taken for
    // a place marker.
    s.sql = QStringLiteral("SELECT * FROM (\n%1\n) AS tk_row WHERE %2").arg(inner, match.join(QStringLiteral(" AND ")));
    return s;
}
