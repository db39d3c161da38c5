// Writing a data set's posted rows and deletions: statements derived from its select.
#include "database/sql_query.h"

#include "database/sql_values.h"

#include <QMetaMethod>
#include <QRegularExpression>
#include <QSqlIndex>
#include <QSqlQuery>

namespace {

QString quoteIdentifier(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

} // namespace

void TSqlQuery::resolveUpdateTable()
{
    if (!m_connection)
        return;
    // The table written is the one the data set was told: never guessed from the select.
    if (m_updateTable.isEmpty())
        return;
    if (m_keyField.isEmpty()) {
        const QSqlIndex primary = m_connection->database().primaryIndex(m_updateTable);
        if (primary.count() == 1)
            m_keyField = primary.fieldName(0);
    }
    if (m_tableColumns.isEmpty()) {
        const QSqlRecord columns = m_connection->database().record(m_updateTable);
        for (int i = 0; i < m_fields.count(); ++i)
            if (columns.contains(m_fields.fieldName(i)))
                m_tableColumns << m_fields.fieldName(i);
    }
}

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

void TSqlQuery::writeRow(UpdateKind kind, Row &row, const Row &old)
{
    resolveUpdateTable();
    if (m_updateTable.isEmpty() || m_keyField.isEmpty() || fieldIndex(m_keyField) < 0)
        throw EDatabaseError(tr("数据集 %1 没有指定要写入的表和主键").arg(objectName()));
    const int keyIndex = fieldIndex(m_keyField);
    startImplicitTransaction();
    QVariantMap values;
    QString sql;
    if (kind == UpdateKind::Delete) {
        values.insert(QStringLiteral("old_key"), old.values[keyIndex]);
        sql = QStringLiteral("DELETE FROM %1 WHERE %2 = :old_key")
                  .arg(quoteIdentifier(m_updateTable), quoteIdentifier(m_keyField));
        m_connection->run(sql, values);
        return;
    }
    QStringList parts;
    int n = 0;
    for (const QString &column : std::as_const(m_tableColumns)) {
        const int c = fieldIndex(column);
        const QVariant &v = row.values[c];
        if (kind == UpdateKind::Modify ? sameValue(v, old.values[c]) : v.isNull())
            continue;
        const QString name = QStringLiteral("v%1").arg(n++);
        values.insert(name, v);
        parts << (kind == UpdateKind::Modify ? quoteIdentifier(column) + QStringLiteral(" = :") + name : column);
    }
    QVariant key = row.values[keyIndex];
    if (kind == UpdateKind::Modify) {
        if (parts.isEmpty())
            return;
        values.insert(QStringLiteral("old_key"), old.values[keyIndex]);
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :old_key")
                  .arg(quoteIdentifier(m_updateTable), parts.join(QStringLiteral(", ")), quoteIdentifier(m_keyField));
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
        if (key.isNull())
            key = query.lastInsertId();
    }
    // Written rows are read back with the data set's own select, so computed and default values show.
    QVariantMap params = boundParams();
    params.insert(QStringLiteral("tk_row_key"), key);
    QString select = m_sql.trimmed();
    if (select.endsWith(QLatin1Char(';')))
        select.chop(1);
    const QList<Row> reread = fetchRows(QStringLiteral("SELECT * FROM (\n%1\n) AS tk_row WHERE tk_row.%2 = :tk_row_key")
                                            .arg(select, quoteIdentifier(m_keyField)),
                                        params);
    if (!reread.isEmpty())
        row.values = reread.first().values;
}
