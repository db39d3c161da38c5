#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class QSqlRecord;
class TSqlConnection;

// The table a data set writes and how one of its rows is found again: by the key field the data
// set was given, else by the key the server reports (the primary key, else the narrowest unique
// key over columns that cannot be NULL), and only over columns the select reads. Read from the
// server once, with the widths of the table's text columns for the editors.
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

    // Without a table the data set writes nothing. Forgets what was read for another table.
    void setTable(const QString &table, const QString &keyField);
    const QString &table() const { return m_table; }
    bool resolved() const { return m_resolved; }

    // Reads the table's columns and keys as the select's fields name them; once.
    void resolve(TSqlConnection *connection, const QSqlRecord &fields);

    const QStringList &keyFields() const { return m_keyFields; }
    // The table's columns that the select reads, in the table's order.
    const QStringList &columns() const { return m_columns; }
    // The most characters the column holds; 0 when not known (not a text column, not read).
    int maxChars(const QString &field) const { return m_maxChars.value(field, 0); }

    // The key that identifies a row, from the unique keys' columns in the server's order (grouped
    // by index); empty when none can.
    static QStringList chooseKey(const QList<TKeyColumn> &columns);

private:
    QString m_table;
    QString m_keyField; // as given; empty: from the server
    bool m_resolved = false;
    QStringList m_keyFields;
    QStringList m_columns;
    QHash<QString, int> m_maxChars;
};
