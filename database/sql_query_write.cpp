// Writing a data set's posted rows and deletions: statements derived from its select.
#include "database/sql_query.h"

#include "database/sql_values.h"

#include <QMetaMethod>
#include <QRegularExpression>
#include <QSqlQuery>

#include <limits>

namespace {

// Doubles a backtick inside the name before wrapping it, so a name like a`b becomes `a``b` and
// cannot end the quoting early. Identifiers need this because a placeholder can only stand for a
// value.
QString quoteIdentifier(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

} // namespace

// Looks up the table's columns and a row key in information_schema and caches both. Until the
// select's fields are known it returns without marking the table resolved, so a later call tries
// again.
void TSqlQuery::resolveUpdateTable()
{
    // The table written is the one the data set was told: never guessed from the select.
    if (!m_connection || m_updateTable.isEmpty() || m_tableResolved || m_fields.isEmpty())
        return;
    const QVariantMap table{{QStringLiteral("table"), m_updateTable}};
    // The select's own name for a column of the table (column names ignore letter case).
    const auto selectField = [this](const QString &column) -> QString {
        for (int i = 0; i < m_fields.count(); ++i)
            if (m_fields.fieldName(i).compare(column, Qt::CaseInsensitive) == 0)
                return m_fields.fieldName(i);
        // An empty name means the select does not read the column: the column loop skips it, and
        // the key loop rules out the index that contains it.
        return {};
    };

    QStringList columns;
    QHash<QString, int> maxChars;
    QSqlQuery c = m_connection->run(QStringLiteral("SELECT COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH "
                                                   "FROM information_schema.COLUMNS "
                                                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :table"),
                                    table);
    while (c.next()) {
        const QString field = selectField(c.value(0).toString());
        if (field.isEmpty())
            continue;
        columns << field;
        // LONGTEXT reports 4294967295 characters, which would not fit an int; the cap stores
        // 2147483647 instead. Columns without a character length get no entry.
        if (!c.value(1).isNull())
            maxChars.insert(field, int(qMin<qlonglong>(c.value(1).toLongLong(), std::numeric_limits<int>::max())));
    }

    QStringList keys;
    if (!m_keyField.isEmpty()) {
        // A key field set by hand skips the index lookup and is not checked here; writeRow rejects
        // it if the select has no such field.
        keys << m_keyField;
    } else {
        // The primary key, else the narrowest unique key whose columns cannot be NULL; a key over a
        // column prefix or over a column the select does not read cannot identify a row here.
        struct Key
        {
            QString name;
            QStringList fields;
            bool usable = true;
        };
        QList<Key> candidates;
        QSqlQuery k = m_connection->run(QStringLiteral("SELECT INDEX_NAME, COLUMN_NAME, NULLABLE, SUB_PART "
                                                       "FROM information_schema.STATISTICS "
                                                       "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :table "
                                                       "AND NON_UNIQUE = 0 ORDER BY INDEX_NAME, SEQ_IN_INDEX"),
                                        table);
        while (k.next()) {
            const QString name = k.value(0).toString();
            // The query sorts by index name, so the columns of one index arrive together and a
            // changed name starts the next key.
            if (candidates.isEmpty() || candidates.last().name != name)
                candidates.append({name, {}, true});
            Key &key = candidates.last();
            const QString field = selectField(k.value(1).toString());
            // STATISTICS reports YES for a nullable column and an empty string otherwise. A unique
            // key allows several rows with NULL in it, so such a key could match more than one
            // row.
            const bool nullable = !k.value(2).toString().trimmed().isEmpty();
            if (field.isEmpty() || !k.value(3).isNull() || (nullable && name != QLatin1String("PRIMARY")))
                key.usable = false;
            key.fields << field;
        }
        const Key *best = nullptr;
        for (const Key &key : std::as_const(candidates)) {
            if (!key.usable)
                continue;
            if (key.name == QLatin1String("PRIMARY")) {
                best = &key;
                break;
            }
            // The strict comparison keeps the first of equally narrow keys: with a on two columns
            // and b and c on one each, b is chosen. PRIMARY wins whatever its width.
            if (!best || key.fields.size() < best->fields.size())
                best = &key;
        }
        if (best)
            keys = best->fields;
    }
    // The members are set together at the end, so an exception from either query leaves the table
    // unresolved rather than half described.
    m_tableColumns = columns;
    m_maxChars = maxChars;
    m_keyFields = keys;
    m_tableResolved = true;
}

// Returns true when the row was written, and false when the error handler was given the failure.
// With no handler or owner set, the exception goes on to the caller.
bool TSqlQuery::applyUpdate(UpdateKind kind, Row &row, const Row &old)
{
    try {
        writeRow(kind, row, old);
        return true;
    } catch (const EDatabaseError &e) {
        if (!m_updateError || !m_updateErrorOwner)
            throw;
        m_updateError(this, e, kind);
        return false;
    }
}

// Builds and runs one statement, then reloads the row under its new key. The caller's row is
// assigned only in the last step, so an exception leaves it as it was.
void TSqlQuery::writeRow(UpdateKind kind, Row &row, const Row &old)
{
    resolveUpdateTable();
    QList<int> keyIndexes;
    for (const QString &key : std::as_const(m_keyFields))
        keyIndexes << fieldIndex(key);
    // Checked before the transaction starts. Without a complete key, an update or delete could not
    // be limited to one row.
    if (m_updateTable.isEmpty() || keyIndexes.isEmpty() || keyIndexes.contains(-1))
        throw EDatabaseError(tr("数据集 %1 没有指定要写入的表和主键").arg(objectName()));
    startImplicitTransaction();
    QVariantMap values;
    // The row as the server knows it: its key before the change.
    QStringList oldKey;
    for (int k = 0; k < keyIndexes.size(); ++k) {
        const QString name = QStringLiteral("old_key%1").arg(k);
        oldKey << quoteIdentifier(m_keyFields[k]) + QStringLiteral(" = :") + name;
        // An insert has no earlier row, so old is not read for it and the old_key conditions stay
        // unused.
        if (kind != UpdateKind::Insert)
            values.insert(name, old.values[keyIndexes[k]]);
    }
    QString sql;
    if (kind == UpdateKind::Delete) {
        sql = QStringLiteral("DELETE FROM %1 WHERE %2")
                  .arg(quoteIdentifier(m_updateTable), oldKey.join(QStringLiteral(" AND ")));
        m_connection->run(sql, values);
        return;
    }
    QStringList parts;
    int n = 0;
    for (const QString &column : std::as_const(m_tableColumns)) {
        const int c = fieldIndex(column);
        const QVariant &v = row.values[c];
        // An update sends only changed columns, including those changed to NULL. An insert leaves
        // NULL columns out, so the server applies their defaults or auto-increment.
        if (kind == UpdateKind::Modify ? sameValue(v, old.values[c]) : v.isNull())
            continue;
        const QString name = QStringLiteral("v%1").arg(n++);
        values.insert(name, v);
        // For an update each part is a finished assignment, for an insert just the column name.
        // The counter n grows with parts, so part i always belongs to placeholder v followed by i.
        parts << (kind == UpdateKind::Modify ? quoteIdentifier(column) + QStringLiteral(" = :") + name : column);
    }
    QVariantList key;
    for (const int k : std::as_const(keyIndexes))
        key << row.values[k];
    if (kind == UpdateKind::Modify) {
        // Nothing changed, so no statement is sent and the row is not read again.
        if (parts.isEmpty())
            return;
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                  .arg(quoteIdentifier(m_updateTable), parts.join(QStringLiteral(", ")),
                       oldKey.join(QStringLiteral(" AND ")));
        m_connection->run(sql, values);
    } else {
        QStringList columns, placeholders;
        for (int i = 0; i < parts.size(); ++i) {
            columns << quoteIdentifier(parts[i]);
            placeholders << QStringLiteral(":v%1").arg(i);
        }
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteIdentifier(m_updateTable), columns.join(QStringLiteral(", ")),
                       placeholders.join(QStringLiteral(", ")));
        QSqlQuery query = m_connection->run(sql, values);
        // A key column left empty was filled by the server (auto-increment).
        for (QVariant &k : key)
            if (k.isNull())
                k = query.lastInsertId();
    }
    // Written rows are read back with the data set's own select, so computed and default values show.
    QVariantMap params = boundParams();
    // The select runs as a derived table and still needs its own parameters; the tk_row_key names
    // are added beside them. If an update changed a key from 5 to 7, its WHERE used 5 and this
    // match uses 7.
    QStringList match;
    for (int k = 0; k < key.size(); ++k) {
        const QString name = QStringLiteral("tk_row_key%1").arg(k);
        params.insert(name, key[k]);
        match << QStringLiteral("tk_row.") + quoteIdentifier(m_keyFields[k]) + QStringLiteral(" = :") + name;
    }
    // A closing semicolon would be a syntax error inside the parentheses. The line break after the
    // select keeps a trailing line comment from swallowing the closing parenthesis.
    QString select = m_sql.trimmed();
    if (select.endsWith(QLatin1Char(';')))
        select.chop(1);
    const QList<Row> reread = fetchRows(
        QStringLiteral("SELECT * FROM (\n%1\n) AS tk_row WHERE %2").arg(select, match.join(QStringLiteral(" AND "))),
        params);
    // The written row may no longer satisfy the select's own conditions; it then keeps the values
    // that were posted.
    if (!reread.isEmpty())
        row.values = reread.first().values;
}
