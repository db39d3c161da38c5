/*
 * Feeds lists of values to a buffer column and checks that reading returns what went in. Both
 * tests are data-driven: a `_data` slot supplies a field type and a list of values, and the slot
 * of the same name builds its own columns from them, so no state passes between rows. The first
 * test appends and copies. The second applies the same edits to a column and to a plain list, and
 * compares the two after each kind of step.
 */
#include "database/buffer_column.h"

#include <QDateTime>
#include <QTest>

#include <cmath>
#include <limits>

// One column of the row buffer: every value reads back as it was stored (type, value, NULL, a null
// QString apart from an empty one), also after rows are inserted, changed and removed in the middle.
class TestBufferColumn : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void editsInTheMiddle_data();
    void editsInTheMiddle();
};

namespace {

using Kind = TBufferColumn::Kind;

// The same value, to the last detail a caller could tell apart.
void compareExactly(const QVariant &got, const QVariant &expected)
{
    // A failing QCOMPARE returns only from this helper. The test is marked as failed, but the
    // caller's loop goes on to the next row.
    QCOMPARE(got.metaType(), expected.metaType());
    QCOMPARE(got.isNull(), expected.isNull());
    // The two checks above cannot tell QVariant(QString()) from QVariant(""): neither variant is
    // null, and Qt treats a null and an empty QString as equal. Only the isNull() of the string
    // itself separates them.
    if (expected.typeId() == QMetaType::QString)
        QCOMPARE(got.toString().isNull(), expected.toString().isNull());
    // NaN is not equal to itself, so the plain comparison would fail even for a NaN that was
    // stored correctly.
    if (expected.typeId() == QMetaType::Double && std::isnan(expected.toDouble()))
        QVERIFY(std::isnan(got.toDouble()));
    else
        QCOMPARE(got, expected);
}

// A variant that is null but still carries a type, unlike QVariant(), which has none.
// nullOf(QMetaType::Int) reports the int type and isNull() at once.
QVariant nullOf(QMetaType::Type type) { return QVariant(QMetaType(type)); }

} // namespace

void TestBufferColumn::roundTrip_data()
{
    // The type travels as an int and is turned back into a QMetaType in the test.
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<int>("kind"); // after all values are in

    const auto i = [](qlonglong n) { return QVariant(int(n)); };
    const QDate day(2023, 4, 8);
    const QTime time(9, 46, 56, 123);
    // The values arrive as int while the NULL carries the field's own type, Char. Both types must
    // come back, so a read cannot simply report one type for every row. The next case does the
    // same with uint values and a UShort NULL.
    QTest::newRow("tinyint as int") << int(QMetaType::Char)
                                    << QVariantList{i(-128), i(0), nullOf(QMetaType::Char), i(127)}
                                    << int(Kind::Integer);
    QTest::newRow("smallint unsigned as uint")
        << int(QMetaType::UShort) << QVariantList{QVariant(0u), QVariant(65535u), nullOf(QMetaType::UShort)}
        << int(Kind::Integer);
    QTest::newRow("int") << int(QMetaType::Int)
                         << QVariantList{i(std::numeric_limits<int>::min()), i(std::numeric_limits<int>::max())}
                         << int(Kind::Integer);
    // 4294967295 does not fit a signed int. It must come back as uint, not as -1.
    QTest::newRow("int unsigned above int")
        << int(QMetaType::UInt) << QVariantList{QVariant(std::numeric_limits<uint>::max()), QVariant(7u)}
        << int(Kind::Integer);
    QTest::newRow("bigint") << int(QMetaType::LongLong)
                            << QVariantList{QVariant(std::numeric_limits<qlonglong>::min()),
                                            QVariant(std::numeric_limits<qlonglong>::max())}
                            << int(Kind::Integer);
    // 18446744073709551615 is above the largest qlonglong, yet the column is expected to stay an
    // Integer one and return the value as qulonglong.
    QTest::newRow("bigint unsigned") << int(QMetaType::ULongLong)
                                     << QVariantList{QVariant(std::numeric_limits<qulonglong>::max()),
                                                     nullOf(QMetaType::ULongLong)}
                                     << int(Kind::Integer);
    // NaN is a value here, not a NULL, and the two stand side by side so that one cannot pass for
    // the other.
    QTest::newRow("double") << int(QMetaType::Double)
                            << QVariantList{QVariant(0.1), QVariant(-1e300), QVariant(std::nan("")),
                                            nullOf(QMetaType::Double)}
                            << int(Kind::Real);
    // The flower lies outside the 16-bit range and takes two QChars, so that string is 8 units
    // long for 7 characters. The last three entries look alike but must stay apart: an empty
    // string, a null QString in a non-null variant, and a typed NULL.
    QTest::newRow("texts") << int(QMetaType::QString)
                           << QVariantList{QVariant(QStringLiteral("A012")),
                                           QVariant(QStringLiteral("纸管红色")),
                                           QVariant(QStringLiteral("2312🌸01")),
                                           QVariant(QStringLiteral("")),
                                           QVariant(QString()),
                                           nullOf(QMetaType::QString)}
                           << int(Kind::Text);
    // An invalid QDate inside a variant is not a NULL: its isNull() is false, while that of the
    // typed NULL after it is true. Times and date times below make the same distinction.
    QTest::newRow("dates") << int(QMetaType::QDate)
                           << QVariantList{QVariant(day), QVariant(QDate()), nullOf(QMetaType::QDate),
                                           QVariant(QDate(1000, 1, 1)), QVariant(QDate(9999, 12, 31))}
                           << int(Kind::Date);
    // Midnight is a valid time and must not be mistaken for the invalid QTime() that follows it.
    QTest::newRow("times") << int(QMetaType::QTime)
                           << QVariantList{QVariant(time), QVariant(QTime(0, 0)), QVariant(QTime()),
                                           nullOf(QMetaType::QTime)}
                           << int(Kind::Time);
    QTest::newRow("local date times") << int(QMetaType::QDateTime)
                                      << QVariantList{QVariant(QDateTime(day, time)), QVariant(QDateTime()),
                                                      nullOf(QMetaType::QDateTime),
                                                      QVariant(QDateTime(QDate(1000, 1, 1), QTime(0, 0))),
                                                      QVariant(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)))}
                                      << int(Kind::DateTime);
    // The first value is local and the second UTC, so the mismatch appears only after a row is
    // already stored. That earlier row must still read back unchanged.
    QTest::newRow("a date time in UTC turns the column into variants")
        << int(QMetaType::QDateTime)
        << QVariantList{QVariant(QDateTime(day, time)), QVariant(QDateTime(day, time, Qt::UTC)), QVariant(QDateTime())}
        << int(Kind::Variant);
    // 1 << 35 is 34359738368 days, past the 4294967296 values that 32 bits can hold. The column
    // has to change its kind rather than cut the number short.
    QTest::newRow("a date beyond 32 bits of days")
        << int(QMetaType::QDate) << QVariantList{QVariant(day), QVariant(QDate::fromJulianDay(qint64(1) << 35))}
        << int(Kind::Variant);
    // Two rows are in before the text arrives and one number follows it. The 5 and the int NULL
    // must survive the change of kind, and the 6 must still read back as an int.
    QTest::newRow("a text in a number column")
        << int(QMetaType::Int) << QVariantList{i(5), nullOf(QMetaType::Int), QVariant(QStringLiteral("五")), i(6)}
        << int(Kind::Variant);
    // QVariant() is null but has no type, so storing it as the column's int NULL would lose a
    // difference the caller can see.
    QTest::newRow("a NULL of another type")
        << int(QMetaType::Int) << QVariantList{i(5), QVariant(), i(6)} << int(Kind::Variant);
    QTest::newRow("a number in a text column")
        << int(QMetaType::QString) << QVariantList{QVariant(QStringLiteral("a")), QVariant(12)} << int(Kind::Variant);
    // The length is given because the first byte is zero and would otherwise end the literal.
    QTest::newRow("bytes stay variants") << int(QMetaType::QByteArray)
                                         << QVariantList{QVariant(QByteArray("\0x", 2)), nullOf(QMetaType::QByteArray)}
                                         << int(Kind::Variant);
}

void TestBufferColumn::roundTrip()
{
    QFETCH(int, fieldType);
    QFETCH(QVariantList, values);
    QFETCH(int, kind);

    TBufferColumn column{QMetaType(fieldType)};
    for (const QVariant &v : values)
        column.append(v);
    // Checked only after the last append, since a single value can change the kind: in the
    // text-in-a-number-column case it is the third one that does.
    QCOMPARE(int(column.kind()), kind);
    QCOMPARE(column.size(), values.size());
    for (qsizetype row = 0; row < values.size(); ++row) {
        compareExactly(column.value(row), values.at(row));
        QCOMPARE(column.isNull(row), values.at(row).isNull());
        // text() is asked only for rows that are not NULL in a column that is still of kind Text.
        // For those it must agree with value(), including null against empty.
        if (column.kind() == Kind::Text && !column.isNull(row)) {
            QCOMPARE(column.text(row), values.at(row).toString());
            QCOMPARE(column.text(row).isNull(), values.at(row).toString().isNull());
        }
    }
    // Read into a second column value by value: the same again.
    TBufferColumn copy{QMetaType(fieldType)};
    for (qsizetype row = 0; row < column.size(); ++row)
        copy.append(column.value(row));
    for (qsizetype row = 0; row < values.size(); ++row)
        compareExactly(copy.value(row), values.at(row));
}

// The test picks entries 0 to 4 by position, so a list needs at least five. Its step names fit the
// integers and dates cases, where entry 2 is NULL; in the texts case entry 2 is "three" and entry
// 1 is the NULL.
void TestBufferColumn::editsInTheMiddle_data()
{
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QVariantList>("values"); // at least five distinct values, some NULL

    QTest::newRow("integers") << int(QMetaType::Int)
                              << QVariantList{1, 2, nullOf(QMetaType::Int), 4, 5, nullOf(QMetaType::Int), 7};
    QTest::newRow("texts") << int(QMetaType::QString)
                           << QVariantList{QStringLiteral("一"),    nullOf(QMetaType::QString),
                                           QStringLiteral("three"), QString(),
                                           QStringLiteral(""),      QStringLiteral("六六六")};
    QTest::newRow("dates") << int(QMetaType::QDate)
                           << QVariantList{QDate(2020, 1, 1), QDate(), nullOf(QMetaType::QDate), QDate(2021, 2, 3),
                                           QDate(2022, 5, 6)};
    QTest::newRow("variants") << int(QMetaType::QByteArray)
                              << QVariantList{QByteArray("a"), nullOf(QMetaType::QByteArray), QByteArray("c"),
                                              QByteArray("d"), QByteArray()};
}

void TestBufferColumn::editsInTheMiddle()
{
    QFETCH(int, fieldType);
    QFETCH(QVariantList, values);

    // The column and a plain list beside it take the same edits.
    TBufferColumn column{QMetaType(fieldType)};
    QVariantList expected;
    for (const QVariant &v : values) {
        column.append(v);
        expected.append(v);
    }
    // Compares every row after a step, so damage to a neighbour of the edited row shows up at
    // once, under the name of the step that caused it.
    const auto check = [&](const char *step) {
        QVERIFY2(column.size() == expected.size(), step);
        for (qsizetype row = 0; row < expected.size(); ++row) {
            const QVariant got = column.value(row);
            QVERIFY2(got.metaType() == expected.at(row).metaType() && got.isNull() == expected.at(row).isNull() &&
                         got == expected.at(row),
                     qPrintable(QStringLiteral("%1: row %2").arg(QLatin1String(step)).arg(row)));
            QVERIFY2(column.isNull(row) == expected.at(row).isNull(), step);
        }
    };
    const auto insertBoth = [&](qsizetype row, const QVariant &v) {
        column.insert(row, v);
        expected.insert(row, v);
    };
    const auto setBoth = [&](qsizetype row, const QVariant &v) {
        column.set(row, v);
        expected[row] = v;
    };
    const auto removeBoth = [&](qsizetype row) {
        column.remove(row);
        expected.removeAt(row);
    };

    // With the integers 1, 2, NULL, 4, 5, NULL, 7 the three inserts give NULL, 1, 2, 1, NULL, 4,
    // 5, NULL, 7, 2. Row 3 is counted after the first insert has moved everything down by one.
    insertBoth(0, values.at(2));
    check("a NULL inserted first");
    insertBoth(3, values.at(0));
    check("a value inserted in the middle");
    // A row equal to the size is a valid place to insert and appends.
    insertBoth(expected.size(), values.at(1));
    check("inserted at the end");
    setBoth(1, values.at(4));
    check("a value changed");
    setBoth(4, nullOf(QMetaType::Type(fieldType)));
    check("a value made NULL");
    setBoth(0, values.at(3));
    check("a NULL given a value");
    // Continuing the integers, the changes have left 4, 5, 2, 1, NULL, 4, 5, NULL, 7, 2. The three
    // removals leave 5, 2, NULL, 4, 5, NULL, 7.
    removeBoth(0);
    check("the first row removed");
    removeBoth(2);
    check("a middle row removed");
    removeBoth(expected.size() - 1);
    check("the last row removed");
    while (!expected.isEmpty())
        removeBoth(0);
    check("every row removed");
    // The emptied column must be usable again. Each insert at row 0 pushes the earlier ones down,
    // so the values end up in reverse order.
    for (const QVariant &v : values)
        insertBoth(0, v);
    check("filled again from the front");
}

// No application object is created; nothing in these tests needs an event loop.
QTEST_APPLESS_MAIN(TestBufferColumn)
#include "tst_buffer_column.moc"
