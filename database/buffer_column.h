#pragma once

#include "database/text_pool.h"

#include <QBitArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QVariant>

// One column of a buffered data set: the values of one field in row order, kept in the compact form
// of the field's type (integers, numbers, dates and times as numbers, texts in one pool with their
// place in it) with a bit per row for NULL, instead of a QVariant per cell. A value that does not
// come in the field's own form (the server sent a text for a number field) turns the column into a
// list of plain variants, so every value reads back exactly as it was stored.
class TBufferColumn
{
public:
    enum class Kind { Integer, Real, Text, Date, Time, DateTime, Variant };

    explicit TBufferColumn(QMetaType fieldType = {});

    Kind kind() const { return m_kind; }
    QMetaType fieldType() const { return m_fieldType; }
    qsizetype size() const { return m_size; }

    // Room for this many rows (and about this many units of text), so that reading grows nothing.
    void reserve(qsizetype rows, qsizetype textUnits = 0);
    // Gives back what reserving or growing left over.
    void squeeze();

    // The value as it was stored: NULL as a null variant of the field's type.
    QVariant value(qsizetype row) const;
    bool isNull(qsizetype row) const
    {
        if (m_kind == Kind::Variant)
            return m_variants.at(row).isNull();
        return !m_nulls.isEmpty() && m_nulls.testBit(row);
    }
    // Integer kind: the value (an unsigned 64-bit value as its bit pattern); isUnsigned() tells which.
    qint64 integer(qsizetype row) const;
    bool isUnsigned() const;
    // Text kind: the text in place, valid until the column changes (see TTextPool).
    QStringView text(qsizetype row) const { return m_texts.text(row); }

    void append(const QVariant &value);
    void insert(qsizetype row, const QVariant &value);
    void set(qsizetype row, const QVariant &value);
    void remove(qsizetype row);

    // Text kind: units of text held, and those of them no cell refers to any more.
    qsizetype textUnits() const { return m_texts.units(); }
    qsizetype unusedTextUnits() const { return m_texts.unusedUnits(); }

private:
    // Whether value can be kept in the column's compact form.
    bool fits(const QVariant &value, bool null) const;
    // The compact form of a value that fits (not NULL).
    qint64 toInteger(const QVariant &value) const;
    // Whether the compact form takes 32 bits (int and uint, dates, times) rather than 64.
    bool narrow() const { return m_narrowInts; }
    qint64 storedInteger(qsizetype row) const;
    void appendInteger(qint64 n);
    void insertInteger(qsizetype row, qint64 n);
    void setInteger(qsizetype row, qint64 n);
    void toVariants();
    void setNull(qsizetype row, bool null);
    void insertNullBit(qsizetype row, bool null);
    void removeNullBit(qsizetype row);
    QVariant integerValue(qint64 n) const;

    Kind m_kind = Kind::Variant;
    QMetaType m_fieldType;
    int m_valueType = QMetaType::UnknownType; // the variant type of a value in the compact form
    bool m_narrowInts = false;
    qsizetype m_size = 0;
    QBitArray m_nulls; // empty while the column holds no NULL
    // Integer, Date (Julian day), Time (ms of the day), DateTime (both): 32 bits where they fit.
    QList<qint32> m_narrow;
    QList<qint64> m_wide;
    QList<double> m_reals;
    TTextPool m_texts;          // Text; a NULL keeps the place of a null QString
    QList<QVariant> m_variants; // Variant
};
