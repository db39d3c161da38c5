/*
 * Checks how a row being edited takes in values. The data-driven test calls the static conversion
 * directly, one input per row, and expects either a stored value of an exact type or a refusal.
 * The other two tests drive a whole buffer, started once with beginInsert and once with beginEdit,
 * and follow its values, old values and modified flag through setValue.
 */
#include "database/edit_buffer.h"

#include "base/app_error.h"

#include <QDate>
#include <QSqlField>
#include <QSqlRecord>
#include <QTest>

// The row being edited: values are converted to their field's type as they are set, and a value that
// does not fit is refused with the field's caption, leaving the row as it was.
class TestEditBuffer : public QObject
{
    Q_OBJECT

private slots:
    void converted_data();
    void converted();
    void insertStartsWithTypedNulls();
    void refusedValueLeavesTheRow();
};

void TestEditBuffer::converted_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("stored"); // invalid: refused

    // Has no type and is therefore invalid, which marks a refusal. A typed NULL, as in the blank
    // number case, is valid and means a stored NULL.
    const QVariant refused;
    // Small integers are stored as int or uint, not as the field's narrow type, but the narrow
    // type's range still applies: -128 is taken and -129 refused.
    QTest::newRow("tinyint from text") << int(QMetaType::Char) << QVariant(QStringLiteral("-128")) << QVariant(-128);
    QTest::newRow("tinyint below") << int(QMetaType::Char) << QVariant(QStringLiteral("-129")) << refused;
    QTest::newRow("tinyint from a Boolean") << int(QMetaType::Char) << QVariant(true) << QVariant(1);
    QTest::newRow("unsigned tinyint top") << int(QMetaType::UChar) << QVariant(255) << QVariant(255u);
    // The value would be 0 and in range, yet a minus sign is refused for an unsigned field.
    QTest::newRow("smallint unsigned, minus zero")
        << int(QMetaType::UShort) << QVariant(QStringLiteral("-0")) << refused;
    QTest::newRow("int unsigned top") << int(QMetaType::UInt) << QVariant(QStringLiteral("4294967295"))
                                      << QVariant(4294967295u);
    // Refused, not rounded or cut to 1.
    QTest::newRow("int from a fraction") << int(QMetaType::Int) << QVariant(QStringLiteral("1.5")) << refused;
    QTest::newRow("bigint bottom") << int(QMetaType::LongLong) << QVariant(QStringLiteral("-9223372036854775808"))
                                   << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("bigint unsigned top") << int(QMetaType::ULongLong)
                                         << QVariant(QStringLiteral("18446744073709551615"))
                                         << QVariant(std::numeric_limits<qulonglong>::max());
    // Blanks alone mean NULL for a number, and the NULL keeps the type int. A text field, further
    // down, stores the same two blanks as they are.
    QTest::newRow("blank number is NULL")
        << int(QMetaType::Int) << QVariant(QStringLiteral("  ")) << QVariant(QMetaType::fromType<int>());
    QTest::newRow("double") << int(QMetaType::Double) << QVariant(QStringLiteral(" 2.5 ")) << QVariant(2.5);
    QTest::newRow("double from words") << int(QMetaType::Double) << QVariant(QStringLiteral("two")) << refused;
    QTest::newRow("date from text") << int(QMetaType::QDate) << QVariant(QStringLiteral("2023-04-08"))
                                    << QVariant(QDate(2023, 4, 8));
    QTest::newRow("text stays text, blanks and all")
        << int(QMetaType::QString) << QVariant(QStringLiteral("  ")) << QVariant(QStringLiteral("  "));
    QTest::newRow("text from a number") << int(QMetaType::QString) << QVariant(42) << QVariant(QStringLiteral("42"));
}

void TestEditBuffer::converted()
{
    QFETCH(int, type);
    QFETCH(QVariant, input);
    QFETCH(QVariant, stored);
    if (!stored.isValid()) {
        // A refusal has to arrive as an EAppError. If the conversion returns instead, QFAIL
        // reports what it would have stored.
        try {
            const QVariant v = TEditBuffer::converted(QMetaType(type), input, QStringLiteral("纸管克重"));
            QFAIL(qPrintable(QStringLiteral("stored as %1").arg(v.toString())));
        } catch (const EAppError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("纸管克重")), qPrintable(e.message()));
            // The message must quote the refused input as well as the caption.
            QVERIFY2(e.message().contains(input.toString()), qPrintable(e.message()));
        }
        return;
    }
    const QVariant v = TEditBuffer::converted(QMetaType(type), input, QStringLiteral("纸管克重"));
    // Compared before the value, because Qt treats numeric variants of different types as equal:
    // QVariant(255) == QVariant(255u) holds, so a wrong type would go unnoticed.
    QCOMPARE(v.metaType(), stored.metaType());
    QCOMPARE(v.isNull(), stored.isNull());
    QCOMPARE(v, stored);
}

void TestEditBuffer::insertStartsWithTypedNulls()
{
    QSqlRecord fields;
    fields.append(QSqlField(QStringLiteral("id"), QMetaType(QMetaType::UInt)));
    fields.append(QSqlField(QStringLiteral("code"), QMetaType(QMetaType::QString)));
    TEditBuffer edit;
    // The 4 is the row position for the insert; the buffer only hands it back through insertAt().
    edit.beginInsert(fields, 4);
    QCOMPARE(edit.insertAt(), 4);
    QVERIFY(!edit.modified());
    // A new row has no earlier state, so there is nothing to keep as old values.
    QVERIFY(edit.oldValues().isEmpty());
    QCOMPARE(edit.values().size(), 2);
    QVERIFY(edit.value(0).isNull());
    // Each NULL already has its field's type before anything is set, here that of the unsigned id.
    QCOMPARE(edit.value(0).metaType(), QMetaType(QMetaType::UInt));
    QCOMPARE(edit.value(1).metaType(), QMetaType(QMetaType::QString));

    edit.setValue(1, QMetaType(QMetaType::QString), QStringLiteral("A01"), QStringLiteral("代码"));
    QVERIFY(edit.modified());
    QCOMPARE(edit.value(1).toString(), QStringLiteral("A01"));
}

void TestEditBuffer::refusedValueLeavesTheRow()
{
    TEditBuffer edit;
    // The row starts with values only; the type of a field comes with each setValue call.
    edit.beginEdit({QVariant(7u), QVariant(QStringLiteral("A01"))});
    // 70000 is above 65535, the top of an unsigned smallint. The refusal must come before anything
    // changes, so the value and the modified flag are checked afterwards.
    QVERIFY_THROWS_EXCEPTION(
        EAppError, edit.setValue(0, QMetaType(QMetaType::UShort), QStringLiteral("70000"), QStringLiteral("克重")));
    QVERIFY(!edit.modified());
    QCOMPARE(edit.value(0), QVariant(7u));
    edit.setValue(0, QMetaType(QMetaType::UShort), QStringLiteral("8"), QStringLiteral("克重"));
    QVERIFY(edit.modified());
    // The text "8" has become a uint.
    QCOMPARE(edit.value(0), QVariant(8u));
    QCOMPARE(edit.oldValue(0), QVariant(7u)); // what the row had before the edit
}

QTEST_APPLESS_MAIN(TestEditBuffer)
#include "tst_edit_buffer.moc"
