/*
 * Keeps one column of values in a compact typed list (32-bit or 64-bit integers, doubles or texts)
 * and rebuilds a QVariant when a row is read. The field type picks the kind at construction. Each
 * write first checks whether its value would come back unchanged; if not, the whole column turns
 * into a list of variants and stays one. Nulls of a typed column are marked in a separate bit
 * array that stays empty until the first null, while a placeholder in the value list keeps row
 * numbers aligned.
 */
#include "database/buffer_column.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <limits>

namespace {

constexpr qint64 MsPerDay = 86400000;
// A date and time is kept as Julian day * MsPerDay + ms of the day; days further out than this
// (about 270 million years) would not fit in 64 bits and are kept as variants.
constexpr qint64 DateTimeDayBound = std::numeric_limits<qint64>::max() / MsPerDay - 1;
// No valid date and time can take this number, because fits() keeps the days within
// DateTimeDayBound.
constexpr qint64 InvalidDateTime = std::numeric_limits<qint64>::min();
// Valid times run from 0 to 86399999, which leaves -1 free as the marker.
constexpr qint64 InvalidTime = -1;
// An invalid date (read from '0000-00-00'); dates whose day does not fit in 32 bits are variants.
constexpr qint64 InvalidDate = std::numeric_limits<qint32>::min();

} // namespace

TBufferColumn::TBufferColumn(QMetaType fieldType) : m_fieldType(fieldType)
{
    // As the MySQL driver hands values over: the small integer kinds as int or uint.
    const auto use = [this](Kind kind, int valueType) {
        m_kind = kind;
        m_valueType = valueType;
    };
    switch (fieldType.id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int: use(Kind::Integer, QMetaType::Int); break;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt: use(Kind::Integer, QMetaType::UInt); break;
    case QMetaType::LongLong: use(Kind::Integer, QMetaType::LongLong); break;
    case QMetaType::ULongLong: use(Kind::Integer, QMetaType::ULongLong); break;
    case QMetaType::Double: use(Kind::Real, QMetaType::Double); break;
    case QMetaType::QString: use(Kind::Text, QMetaType::QString); break;
    case QMetaType::QDate: use(Kind::Date, QMetaType::QDate); break;
    case QMetaType::QTime: use(Kind::Time, QMetaType::QTime); break;
    case QMetaType::QDateTime: use(Kind::DateTime, QMetaType::QDateTime); break;
    default: break; // kept as variants
    }
    // These values fit in 32 bits: a time of day stays below 86400000, and fits() turns away dates
    // outside the range. 64-bit integers and date-times need the wide list.
    m_narrowInts =
        m_valueType == QMetaType::Int || m_valueType == QMetaType::UInt || m_kind == Kind::Date || m_kind == Kind::Time;
}

// Answers false once the column holds variants, since toVariants() drops the value type.
bool TBufferColumn::isUnsigned() const { return m_valueType == QMetaType::UInt || m_valueType == QMetaType::ULongLong; }

qint64 TBufferColumn::storedInteger(qsizetype row) const
{
    if (!narrow())
        return m_wide.at(row);
    // For example, the uint 4294967295 is stored as -1; going through quint32 gives 4294967295
    // again instead of -1.
    const qint32 n = m_narrow.at(row);
    // A uint is kept as its bit pattern.
    return m_valueType == QMetaType::UInt ? qint64(static_cast<quint32>(n)) : qint64(n);
}

// Null bits are not consulted: a null row answers its placeholder 0. The column must be of a kind
// kept as integers, because the other kinds leave both integer lists empty.
qint64 TBufferColumn::integer(qsizetype row) const { return storedInteger(row); }

void TBufferColumn::appendInteger(qint64 n)
{
    if (narrow())
        m_narrow.append(static_cast<qint32>(n));
    else
        m_wide.append(n);
}

void TBufferColumn::insertInteger(qsizetype row, qint64 n)
{
    if (narrow())
        m_narrow.insert(row, static_cast<qint32>(n));
    else
        m_wide.insert(row, n);
}

void TBufferColumn::setInteger(qsizetype row, qint64 n)
{
    if (narrow())
        m_narrow[row] = static_cast<qint32>(n);
    else
        m_wide[row] = n;
}

void TBufferColumn::reserve(qsizetype rows, qsizetype textUnits)
{
    switch (m_kind) {
    case Kind::Integer:
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
        if (narrow())
            m_narrow.reserve(rows);
        else
            m_wide.reserve(rows);
        break;
    case Kind::Real: m_reals.reserve(rows); break;
    case Kind::Text: m_texts.reserve(rows, textUnits); break;
    case Kind::Variant: m_variants.reserve(rows); break;
    }
}

void TBufferColumn::squeeze()
{
    m_narrow.squeeze();
    m_wide.squeeze();
    m_reals.squeeze();
    m_variants.squeeze();
    m_texts.squeeze();
}

QVariant TBufferColumn::integerValue(qint64 n) const
{
    switch (m_valueType) {
    case QMetaType::Int: return QVariant(static_cast<int>(n));
    case QMetaType::UInt: return QVariant(static_cast<uint>(n));
    case QMetaType::LongLong: return QVariant(static_cast<qlonglong>(n));
    // A value above the qint64 maximum was stored as a negative number with the same bits; this
    // cast brings it back.
    default: return QVariant(static_cast<qulonglong>(n));
    }
}

QVariant TBufferColumn::value(qsizetype row) const
{
    // Must come before the null test: in this kind a null lives in the variant itself, not in
    // m_nulls.
    if (m_kind == Kind::Variant)
        return m_variants.at(row);
    if (isNull(row))
        return QVariant(m_fieldType);
    switch (m_kind) {
    case Kind::Integer: return integerValue(storedInteger(row));
    case Kind::Real: return QVariant(m_reals.at(row));
    case Kind::Text: return QVariant(m_texts.string(row));
    case Kind::Date: {
        const qint64 day = storedInteger(row);
        return QVariant(day == InvalidDate ? QDate() : QDate::fromJulianDay(day));
    }
    case Kind::Time: {
        const qint64 ms = storedInteger(row);
        return QVariant(ms == InvalidTime ? QTime() : QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
    }
    case Kind::DateTime: {
        const qint64 n = storedInteger(row);
        if (n == InvalidDateTime)
            return QVariant(QDateTime());
        qint64 day = n / MsPerDay;
        qint64 ms = n % MsPerDay;
        // Division truncates toward zero, so moments before Julian day 0 need a correction: n = -1
        // gives day 0 and ms -1, which becomes day -1 and ms 86399999.
        if (ms < 0) {
            ms += MsPerDay;
            --day;
        }
        return QVariant(QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms))));
    }
    case Kind::Variant: break;
    }
    return {};
}

// Tells whether the typed list can give the value back as it came in.
bool TBufferColumn::fits(const QVariant &value, bool null) const
{
    if (m_kind == Kind::Variant)
        return true;
    // value() rebuilds a null from the field type alone, so a null of another type would come back
    // changed.
    if (null)
        return value.metaType() == m_fieldType;
    // Compared with the type the driver delivers, not the field type: a Short column expects int
    // values.
    if (value.typeId() != m_valueType)
        return false;
    switch (m_kind) {
    case Kind::Text: return m_texts.fits(static_cast<const QString *>(value.constData())->size());
    case Kind::Date: {
        const auto *date = static_cast<const QDate *>(value.constData());
        const qint64 day = date->toJulianDay();
        // The lowest qint32 is excluded because it marks an invalid date; an invalid date itself
        // fits through that marker.
        return !date->isValid() || (day > InvalidDate && day <= std::numeric_limits<qint32>::max());
    }
    case Kind::DateTime: {
        // Only local times: they are built again from their date and time alone.
        const auto *dt = static_cast<const QDateTime *>(value.constData());
        if (!dt->isValid())
            return true;
        const qint64 day = dt->date().toJulianDay();
        // The bound leaves room for the milliseconds added to the day's product in toInteger().
        return dt->timeSpec() == Qt::LocalTime && day < DateTimeDayBound && day > -DateTimeDayBound;
    }
    default: return true;
    }
}

// The value must be non-null and accepted by fits(), since its data is cast without a further
// check.
qint64 TBufferColumn::toInteger(const QVariant &value) const
{
    const void *data = value.constData();
    switch (m_kind) {
    case Kind::Integer:
        switch (m_valueType) {
        case QMetaType::Int: return *static_cast<const int *>(data);
        case QMetaType::UInt: return *static_cast<const uint *>(data);
        case QMetaType::LongLong: return *static_cast<const qlonglong *>(data);
        default: return static_cast<qint64>(*static_cast<const qulonglong *>(data));
        }
    case Kind::Date: {
        const auto *date = static_cast<const QDate *>(data);
        return date->isValid() ? date->toJulianDay() : InvalidDate;
    }
    case Kind::Time: {
        const auto *t = static_cast<const QTime *>(data);
        return t->isValid() ? t->msecsSinceStartOfDay() : InvalidTime;
    }
    case Kind::DateTime: {
        const auto *dt = static_cast<const QDateTime *>(data);
        if (!dt->isValid())
            return InvalidDateTime;
        return dt->date().toJulianDay() * MsPerDay + dt->time().msecsSinceStartOfDay();
    }
    default: return 0;
    }
}

void TBufferColumn::append(const QVariant &value)
{
    const bool null = value.isNull();
    // May change m_kind, so it has to precede every test of the kind.
    if (!fits(value, null))
        toVariants();
    if (m_kind == Kind::Variant) {
        m_variants.append(value);
        ++m_size;
        return;
    }
    // Once the bit array exists, each new row needs its bit, null or not.
    if (null || !m_nulls.isEmpty())
        insertNullBit(m_size, null);
    switch (m_kind) {
    case Kind::Real: m_reals.append(null ? 0.0 : *static_cast<const double *>(value.constData())); break;
    case Kind::Text: m_texts.append(null ? QString() : *static_cast<const QString *>(value.constData())); break;
    default: appendInteger(null ? 0 : toInteger(value)); break;
    }
    ++m_size;
}

void TBufferColumn::insert(qsizetype row, const QVariant &value)
{
    // Only the rows before the end need shifting, so an insert at the end is an append.
    if (row == m_size) {
        append(value);
        return;
    }
    const bool null = value.isNull();
    if (!fits(value, null))
        toVariants();
    if (m_kind == Kind::Variant) {
        m_variants.insert(row, value);
        ++m_size;
        return;
    }
    insertNullBit(row, null);
    switch (m_kind) {
    case Kind::Real: m_reals.insert(row, null ? 0.0 : *static_cast<const double *>(value.constData())); break;
    case Kind::Text: m_texts.insert(row, null ? QString() : *static_cast<const QString *>(value.constData())); break;
    default: insertInteger(row, null ? 0 : toInteger(value)); break;
    }
    ++m_size;
}

void TBufferColumn::set(qsizetype row, const QVariant &value)
{
    const bool null = value.isNull();
    if (!fits(value, null))
        toVariants();
    if (m_kind == Kind::Variant) {
        m_variants[row] = value;
        return;
    }
    // Also clears the bit when a value replaces a null.
    setNull(row, null);
    switch (m_kind) {
    case Kind::Real: m_reals[row] = null ? 0.0 : *static_cast<const double *>(value.constData()); break;
    case Kind::Text: m_texts.set(row, null ? QString() : *static_cast<const QString *>(value.constData())); break;
    default: setInteger(row, null ? 0 : toInteger(value)); break;
    }
}

void TBufferColumn::remove(qsizetype row)
{
    // Lowered first because removeNullBit() works with the new row count.
    --m_size;
    switch (m_kind) {
    case Kind::Variant: m_variants.remove(row); return;
    case Kind::Real: m_reals.remove(row); break;
    case Kind::Text: m_texts.remove(row); break;
    default:
        if (narrow())
            m_narrow.remove(row);
        else
            m_wide.remove(row);
        break;
    }
    removeNullBit(row);
}

void TBufferColumn::toVariants()
{
    QList<QVariant> variants;
    variants.reserve(m_size);
    // Reads through value() while the old kind and lists are still in place; the reset below
    // empties them.
    for (qsizetype row = 0; row < m_size; ++row)
        variants.append(value(row));
    // The assignment below also resets m_size, so the count is carried over.
    const qsizetype size = m_size;
    *this = TBufferColumn(m_fieldType);
    // The constructor has chosen the typed kind again from the field type, so it is overridden
    // here.
    m_kind = Kind::Variant;
    m_valueType = QMetaType::UnknownType;
    m_variants = std::move(variants);
    m_size = size;
}

void TBufferColumn::setNull(qsizetype row, bool null)
{
    if (m_nulls.isEmpty()) {
        if (!null)
            return;
        // The added bits are false, so the existing rows count as not null.
        m_nulls.resize(m_size);
    }
    m_nulls.setBit(row, null);
}

void TBufferColumn::insertNullBit(qsizetype row, bool null)
{
    // Called before the row is counted in m_size.
    if (m_nulls.isEmpty()) {
        if (!null)
            return;
        m_nulls.resize(m_size);
    }
    m_nulls.resize(m_size + 1);
    // Runs from the end so that each bit is read before it is overwritten. With bits 1 0 and a
    // non-null row inserted at 0, bit 2 takes 0, bit 1 takes 1 and bit 0 is cleared: 0 1 0.
    for (qsizetype i = m_size; i > row; --i)
        m_nulls.setBit(i, m_nulls.testBit(i - 1));
    m_nulls.setBit(row, null);
}

void TBufferColumn::removeNullBit(qsizetype row)
{
    // Called after the row left m_size.
    if (m_nulls.isEmpty())
        return;
    // The array still has one bit more than m_size, so i + 1 is within it even for the last row.
    for (qsizetype i = row; i < m_size; ++i)
        m_nulls.setBit(i, m_nulls.testBit(i + 1));
    m_nulls.resize(m_size);
}
