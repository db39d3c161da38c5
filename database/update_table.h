#pragma once

#include <QHash>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class TSqlConnection;

// The kinds of write a posted row or a deletion makes.
enum class TUpdateKind { Modify, Insert, Delete };

// A statement with its values, bound by name.
struct TStatement
{
    QString sql;
    QVariantMap values;
};

// The table a data set writes and the statements that write its rows. A row is found again by the
// key field the data set was given, else by the key the server reports (the primary key, else the
// narrowest unique key over columns that cannot be NULL), and only over columns the select reads.
// The table's columns, key and text widths are read from the server once; where they stand among
// the select's fields is worked out each time the data set reads its fields, not at each write.
// Names are quoted and every value is bound.
class TUpdateTable
{
public:
    // One column of a unique key, as the server lists it.
    struct TKeyColumn
    {
        QString index;
        QString field; // as the select names it; empty when the select does not read the column
        bool nullable = false;
        bool prefix = false; // the key covers only the first characters of the column
    };

    TUpdateTable() = default;
    // A table whose columns and key are known without asking the server, as the select's fields
    // name them.
    TUpdateTable(const QString &table, const QStringList &columns, const QStringList &keyFields,
                 const QSqlRecord &fields);

    // Without a table the data set writes nothing. Forgets what was read for another table.
    void setTable(const QString &table, const QString &keyField);
    const QString &table() const { return m_table; }
    bool resolved() const { return m_resolved; }

    // Reads the table's columns and keys as the select's fields name them; once.
    void resolve(TSqlConnection *connection, const QSqlRecord &fields);
    // Where the table's columns and key stand among the select's fields, as the data set read them
    // last.
    void bindFields(const QSqlRecord &fields);

    const QStringList &keyFields() const { return m_keyFields; }
    // The table's columns that the select reads, in the table's order.
    const QStringList &columns() const { return m_columns; }
    // The most characters the column holds; 0 when not known (not a text column, not read).
    int maxChars(const QString &field) const { return m_maxChars.value(field, 0); }

    // The key that identifies a row, from the unique keys' columns in the server's order (grouped
    // by index); empty when none can.
    static QStringList chooseKey(const QList<TKeyColumn> &columns);

    // --- the statements, over rows in the order of the select's fields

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
    // "`key` = :old_keyN AND ..." over the key of the row before the change, its values into s.
    QString matchOldKey(const QList<QVariant> &old, TStatement &s) const;

    QString m_table;
    QString m_keyField; // as given; empty: from the server
    bool m_resolved = false;
    QStringList m_keyFields;
    QStringList m_columns;
    QHash<QString, int> m_maxChars;
    // Positions among the select's fields; -1 for one the select does not read.
    QList<int> m_columnIndexes;
    QList<int> m_keyIndexes;
};
