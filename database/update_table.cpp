#include "database/update_table.h"

#include "database/sql_connection.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

void TUpdateTable::setTable(const QString &table, const QString &keyField)
{
    *this = TUpdateTable();
    m_table = table;
    m_keyField = keyField;
}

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
        if (field.isEmpty())
            continue;
        columns << field;
        if (!c.value(1).isNull())
            maxChars.insert(field, int(qMin<qlonglong>(c.value(1).toLongLong(), std::numeric_limits<int>::max())));
    }

    QStringList keys;
    if (!m_keyField.isEmpty()) {
        keys << m_keyField;
    } else {
        QList<TKeyColumn> keyColumns;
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
}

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
