#pragma once

#include <QList>
#include <QMetaType>
#include <QVariant>

class QSqlRecord;

// The row being edited or inserted: its values, each converted to its field's type as it is set,
// the values the row had before, whether anything was set, and where a new row stands among the
// rows. A value that does not fit its field is refused with a message that names the field.
class TEditBuffer
{
public:
    // An existing row, with its values as they are.
    void beginEdit(const QList<QVariant> &values);
    // A new row at position at, every value NULL of its field's type.
    void beginInsert(const QSqlRecord &fields, int at);

    const QList<QVariant> &values() const { return m_values; }
    // Empty for a new row.
    const QList<QVariant> &oldValues() const { return m_oldValues; }
    QVariant value(int column) const { return m_values.value(column); }
    QVariant oldValue(int column) const { return m_oldValues.value(column); }
    int insertAt() const { return m_insertAt; }
    bool modified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }

    // Stores value converted to type (see converted()) and marks the row modified.
    void setValue(int column, QMetaType type, const QVariant &value, const QString &label);
    // The value as a field of type keeps it: integers as the driver reads them back (int, uint or
    // 64-bit), numbers as double, texts as text; a blank text is NULL in any field but a text one.
    // Throws EAppError naming label when the value does not fit (not a number, out of range).
    static QVariant converted(QMetaType type, const QVariant &value, const QString &label);

private:
    QList<QVariant> m_values;
    QList<QVariant> m_oldValues;
    int m_insertAt = -1;
    bool m_modified = false;
};
