/*
 * Fills the buffer for an edit or an insert, then brings each value that is set into its stored
 * form. beginEdit or beginInsert has to come first, because setValue stores nothing for a column
 * outside the values they laid out. converted() tries blank, integer, floating point, other valid
 * types and text in that order. It throws before anything is stored, so a refused value leaves the
 * row and its modified flag as they were.
 */
#include "database/edit_buffer.h"

#include "base/app_error.h"

#include <QCoreApplication>
#include <QSqlField>
#include <QSqlRecord>

#include <limits>

namespace {

// The bounds differ in signedness so that one struct can hold both the lowest signed and the
// highest unsigned 64-bit value.
struct IntRange
{
    qlonglong min;
    qulonglong max;
};

// Values are kept as the driver reads them back: char and short columns as int, their unsigned
// kinds as uint. A char variant would be bound as a character ('\0' for 0), not as a number.
QMetaType storedIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short: return QMetaType::fromType<int>();
    case QMetaType::UChar:
    case QMetaType::UShort: return QMetaType::fromType<uint>();
    default: return QMetaType(typeId);
    }
}

bool integerRange(int typeId, IntRange &range)
{
    switch (typeId) {
    case QMetaType::Char:
    case QMetaType::SChar: range = {-128, 127}; return true;
    case QMetaType::UChar: range = {0, 255}; return true;
    case QMetaType::Short: range = {-32768, 32767}; return true;
    case QMetaType::UShort: range = {0, 65535}; return true;
    case QMetaType::Int: range = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}; return true;
    case QMetaType::UInt: range = {0, std::numeric_limits<uint>::max()}; return true;
    case QMetaType::LongLong:
        range = {std::numeric_limits<qlonglong>::min(), qulonglong(std::numeric_limits<qlonglong>::max())};
        return true;
    case QMetaType::ULongLong: range = {0, std::numeric_limits<qulonglong>::max()}; return true;
    default: return false;
    }
}

QString translated(const char *text) { return QCoreApplication::translate("TEditBuffer", text); }

} // namespace

void TEditBuffer::beginEdit(const QList<QVariant> &values)
{
    m_values = values;
    m_oldValues = values;
    m_insertAt = -1;
    m_modified = false;
}

void TEditBuffer::beginInsert(const QSqlRecord &fields, int at)
{
    m_values.clear();
    m_values.reserve(fields.count());
    for (int i = 0; i < fields.count(); ++i)
        m_values.append(QVariant(fields.field(i).metaType()));
    m_oldValues.clear();
    m_insertAt = at;
    m_modified = false;
}

void TEditBuffer::setValue(int column, QMetaType type, const QVariant &value, const QString &label)
{
    // Converted before the column is checked, so a value that does not fit throws even when the
    // column does not exist.
    const QVariant stored = converted(type, value, label);
    if (column < 0 || column >= m_values.size())
        return;
    m_values[column] = stored;
    m_modified = true;
}

QVariant TEditBuffer::converted(QMetaType type, const QVariant &value, const QString &label)
{
    IntRange range;
    const bool blank =
        value.isNull() || (value.metaType().id() == QMetaType::QString && value.toString().trimmed().isEmpty());
    if (blank && type.id() != QMetaType::QString)
        return QVariant(type);
    // The limits are those of the declared type, not of the wider stored one: 200 in a signed char
    // field is refused although an int could hold it. Parsing the text also refuses fractions, so
    // a double of 2.5 fails as "2.5" instead of being rounded.
    if (integerRange(type.id(), range)) {
        bool ok = false;
        // A check box gives a Boolean; a number column stores it as 1 or 0.
        const QString text = value.metaType().id() == QMetaType::Bool ? QString::number(int(value.toBool()))
                                                                      : value.toString().trimmed();
        bool fits = false;
        QVariant stored;
        if (range.min < 0) {
            const qlonglong n = text.toLongLong(&ok);
            // The sign is tested before the cast because range.max is unsigned: -5 cast to
            // qulonglong would become 18446744073709551611 and look too large.
            fits = ok && n >= range.min && (n < 0 || qulonglong(n) <= range.max);
            stored = n;
        } else {
            const qulonglong n = text.toULongLong(&ok);
            // Text with a leading minus is refused in an unsigned field, "-0" included.
            fits = ok && !text.startsWith(QLatin1Char('-')) && n <= range.max;
            stored = n;
        }
        if (!fits)
            throw EAppError(translated("“%1”的值“%2”无效：必须是 %3 到 %4 之间的整数")
                                .arg(label, value.toString())
                                .arg(range.min)
                                .arg(range.max));
        stored.convert(storedIntegerType(type.id()));
        return stored;
    }
    if (type.id() == QMetaType::Double || type.id() == QMetaType::Float) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw EAppError(translated("“%1”的值“%2”无效：必须是数字").arg(label, value.toString()));
        return d;
    }
    // A field without a valid type skips this and keeps its value as text, which is returned
    // untrimmed.
    if (type.isValid() && type.id() != QMetaType::QString) {
        QVariant stored = value;
        if (!stored.convert(type))
            throw EAppError(translated("“%1”的值“%2”无效").arg(label, value.toString()));
        return stored;
    }
    return value.toString();
}
