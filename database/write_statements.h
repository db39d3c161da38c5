#pragma once

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The kinds of write a posted row or a deletion makes.
enum class TUpdateKind { Modify, Insert, Delete };

// A statement with its values, bound by name.
struct TStatement
{
    QString sql;
    QVariantMap values;
};

// The statements that write a data set's row to its table, derived from the select: the table's
// columns and key as the select names them. Names are quoted and every value is bound.
class TWriteStatements
{
public:
    // columns and keyFields as the select's fields name them (TUpdateTable).
    TWriteStatements(const QString &table, const QStringList &columns, const QStringList &keyFields,
                     const QSqlRecord &fields);

    // Whether a row can be found again: a table and a key whose fields the select reads.
    bool canWrite() const;

    // The row as the server knows it (its key before the change) deleted.
    TStatement deleteRow(const QList<QVariant> &old) const;
    // The columns whose value changed, set on the row found by its old key; none when nothing changed.
    std::optional<TStatement> updateRow(const QList<QVariant> &row, const QList<QVariant> &old) const;
    // The columns that have a value (the server fills the others: defaults, auto-increment).
    TStatement insertRow(const QList<QVariant> &row) const;

    // The key of a row, in the order of keyFields.
    QVariantList keyOf(const QList<QVariant> &row) const;
    // The select of the data set narrowed to the row with key (params: the select's own).
    TStatement reread(const QString &select, const QVariantMap &params, const QVariantList &key) const;

    static QString quoteIdentifier(const QString &name);

private:
    QString m_table;
    QStringList m_columns;
    QList<int> m_columnIndexes;
    QStringList m_keyFields;
    QList<int> m_keyIndexes;
};
