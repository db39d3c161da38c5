/*
 * Checks TRowSearch on a TBufferColumn against plainSearch(), which compares the text of each
 * value one by one. columnOf() builds the column from the same list that plainSearch() reads, so a
 * row number means the same in both, and -1 means not found. cases() holds both searches to rows
 * worked out by hand; the comparison over many pairs has no expected rows of its own and leans on
 * plainSearch() being right. The last test covers the start row and matches().
 */
#include "database/buffer_column.h"
#include "database/row_search.h"

#include <QDate>
#include <QTest>

#include <limits>

// Locate's search in one column: read as text, equal or a prefix, with or without case; NULL only
// by NULL. Checked on chosen cases and against the plain reading (every value made text) on all
// pairs of a set of values and searches.
class TestRowSearch : public QObject
{
    Q_OBJECT

private slots:
    void cases_data();
    void cases();
    void sameAsReadingEveryValueAsText_data();
    void sameAsReadingEveryValueAsText();
    void searchesFromARow();
};

namespace {

// A NULL that still has a type, as a column of that type would hold it; a plain QVariant() has
// none, yet isNull() is true for both.
QVariant nullOf(QMetaType::Type type) { return QVariant(QMetaType(type)); }

// Appends in list order, so index i of the list is row i of the column.
TBufferColumn columnOf(QMetaType::Type type, const QVariantList &values)
{
    // Braces, because with parentheses this line would declare a function.
    TBufferColumn column{QMetaType(type)};
    for (const QVariant &v : values)
        column.append(v);
    return column;
}

// What locate did before the values were kept in columns: each value made text and compared.
qsizetype plainSearch(const QVariantList &values, const QVariant &sought, bool partial, Qt::CaseSensitivity cs)
{
    // Empty when NULL is sought, but then it is not used: the loop settles NULL before it compares
    // texts.
    const QString text = sought.toString();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        bool match;
        // Has to come before the text comparisons. A NULL turns into empty text, so otherwise an
        // empty search would find it, and a NULL search would fit as a prefix of every value.
        if (v.isNull() || sought.isNull())
            match = v.isNull() && sought.isNull();
        else if (partial)
            match = v.toString().startsWith(text, cs);
        else
            match = v.toString().compare(text, cs) == 0;
        if (match)
            return i;
    }
    return -1;
}

// The expected rows below depend on this order: 0 "AB12", 1 NULL, 2 "XB1", 3 and 4 empty texts, 5
// "红A", 6 "ab123", 7 "Straße". The QString() in row 3 counts as empty text, not as NULL.
const QVariantList Codes{
    QStringLiteral("AB12"), nullOf(QMetaType::QString), QStringLiteral("XB1"),   QString(),
    QStringLiteral(""),     QStringLiteral("红A"),      QStringLiteral("ab123"), QStringLiteral("Straße")};

} // namespace

void TestRowSearch::cases_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QVariant>("sought");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<int>("found");

    const int text = QMetaType::QString;
    QTest::newRow("prefix ignoring case") << text << Codes << QVariant(QStringLiteral("ab")) << true << true << 0;
    // "AB12" in row 0 differs in case, so the first hit is "ab123" in row 6.
    QTest::newRow("prefix, case counts") << text << Codes << QVariant(QStringLiteral("ab")) << true << false << 6;
    // "B1" occurs inside "AB12" and "XB1", but neither starts with it.
    QTest::newRow("inner text is no prefix") << text << Codes << QVariant(QStringLiteral("B1")) << true << true << -1;
    QTest::newRow("exact ignoring case") << text << Codes << QVariant(QStringLiteral("xb1")) << false << true << 2;
    QTest::newRow("exact is no prefix") << text << Codes << QVariant(QStringLiteral("AB1")) << false << true << -1;
    QTest::newRow("Chinese prefix") << text << Codes << QVariant(QStringLiteral("红")) << true << false << 5;
    QTest::newRow("NULL finds NULL") << text << Codes << QVariant() << false << false << 1;
    // Rows 3 and 4 both fit and the first one wins; the NULL in row 1 is passed over.
    QTest::newRow("empty text finds the empty one")
        << text << Codes << QVariant(QStringLiteral("")) << false << false << 3;
    // Every value that is not NULL starts with the empty text, so the answer is row 0.
    QTest::newRow("empty prefix finds the first value")
        << text << Codes << QVariant(QStringLiteral("")) << true << true << 0;

    const int integer = QMetaType::Int;
    // Rows 0 to 4; 200 and 2001 share their first digits, which the prefix cases use.
    const QVariantList numbers{200, -3, nullOf(QMetaType::Int), 7, 2001};
    QTest::newRow("number") << integer << numbers << QVariant(200) << false << false << 0;
    QTest::newRow("number as text") << integer << numbers << QVariant(QStringLiteral("-3")) << false << false << 1;
    // The column holds 7 in row 3. Turning the search into a number would find it, but as text
    // "07" is not "7".
    QTest::newRow("leading zero is another text")
        << integer << numbers << QVariant(QStringLiteral("07")) << false << false << -1;
    QTest::newRow("plus sign is another text")
        << integer << numbers << QVariant(QStringLiteral("+7")) << false << false << -1;
    // Both 200 and 2001 start with "200"; the earlier row is the answer.
    QTest::newRow("digits as prefix") << integer << numbers << QVariant(QStringLiteral("200")) << true << false << 0;
    // Here the number 200 is shorter than the search and cannot fit, which leaves row 4.
    QTest::newRow("longer digits as prefix")
        << integer << numbers << QVariant(QStringLiteral("2001")) << true << false << 4;
    QTest::newRow("minus as prefix") << integer << numbers << QVariant(QStringLiteral("-")) << true << true << 1;
    // It starts like 200 and 2001, but no integer's text has a letter in it.
    QTest::newRow("letters find no number")
        << integer << numbers << QVariant(QStringLiteral("2a")) << true << true << -1;
    // QChar::isDigit() is true for this character as well, so a check for digits must mean ASCII 0
    // to 9 only.
    QTest::newRow("full-width digits are no digits")
        << integer << numbers << QVariant(QStringLiteral("２")) << true << true << -1;
    QTest::newRow("NULL among numbers") << integer << numbers << QVariant() << false << false << 2;

    // The largest value does not fit a signed 64-bit integer; read as signed it would be -1 and
    // its text would be wrong.
    const QVariantList big{QVariant(std::numeric_limits<qulonglong>::max()), QVariant(qulonglong(9))};
    QTest::newRow("largest unsigned") << int(QMetaType::ULongLong) << big
                                      << QVariant(QStringLiteral("18446744073709551615")) << false << false << 0;
    QTest::newRow("largest unsigned as prefix")
        << int(QMetaType::ULongLong) << big << QVariant(QStringLiteral("1844")) << true << false << 0;
    // A date reads as ISO text, "2024-01-01" for row 1, so a year works as a prefix.
    const QVariantList dates{QDate(2023, 4, 8), QDate(2024, 1, 1)};
    QTest::newRow("date as text") << int(QMetaType::QDate) << dates << QVariant(QStringLiteral("2024")) << true << false
                                  << 1;
}

void TestRowSearch::cases()
{
    QFETCH(int, type);
    QFETCH(QVariantList, values);
    QFETCH(QVariant, sought);
    QFETCH(bool, partial);
    QFETCH(bool, caseInsensitive);
    QFETCH(int, found);

    const TBufferColumn column = columnOf(QMetaType::Type(type), values);
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QCOMPARE(TRowSearch(sought, partial, cs).findIn(column), qsizetype(found));
    QCOMPARE(plainSearch(values, sought, partial, cs), qsizetype(found)); // the case itself is right
}

void TestRowSearch::sameAsReadingEveryValueAsText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QVariantList>("searches");

    // What counts as equal without case, say "STRASSE" and "Straße", is left to QString through
    // plainSearch(). The last search is a number and is sought by its text "12".
    QTest::newRow("texts") << int(QMetaType::QString) << Codes
                           << QVariantList{QStringLiteral("a"),
                                           QStringLiteral("A"),
                                           QStringLiteral("ab12"),
                                           QStringLiteral("AB123"),
                                           QStringLiteral("x"),
                                           QStringLiteral("红"),
                                           QStringLiteral("红a"),
                                           QStringLiteral(""),
                                           QString(),
                                           QVariant(),
                                           QStringLiteral("STRASSE"),
                                           QStringLiteral("straße"),
                                           12};
    // The Kelvin sign and the long s fold to ASCII letters: a first letter outside ASCII may match.
    QTest::newRow("first letters folding into ASCII")
        << int(QMetaType::QString)
        << QVariantList{QStringLiteral("\u212Aa"), QStringLiteral("\u017Fx"), QStringLiteral("ka"),
                        QStringLiteral("Sx"), QStringLiteral("")}
        << QVariantList{QStringLiteral("k"),  QStringLiteral("K"),      QStringLiteral("ka"),    QStringLiteral("s"),
                        QStringLiteral("SX"), QStringLiteral("\u212A"), QStringLiteral("\u017F")};
    // Shared by all the number columns. "01" and " 1" would parse as 1 but are other texts;
    // "4294967295" is too large for int and the maximum of uint; "-2147483648" is the minimum of
    // int; 12.0 reads as "12".
    const QVariantList numberSearches{0,
                                      1,
                                      -1,
                                      12,
                                      QStringLiteral("1"),
                                      QStringLiteral("-"),
                                      QStringLiteral("01"),
                                      QStringLiteral(" 1"),
                                      QStringLiteral(""),
                                      QVariant(),
                                      QStringLiteral("4294967295"),
                                      QStringLiteral("-2147483648"),
                                      QStringLiteral("x"),
                                      12.0};
    // The minimum is included because its positive counterpart does not fit an int, so writing its
    // digits by negating it first would overflow.
    QTest::newRow("int")
        << int(QMetaType::Int)
        << QVariantList{0, 1, -1, 12, 123, -12, nullOf(QMetaType::Int), std::numeric_limits<int>::min()}
        << numberSearches;
    // 4294967295 would read as -1 if the column treated its values as signed.
    QTest::newRow("uint") << int(QMetaType::UInt) << QVariantList{0u, 1u, 12u, 4294967295u, nullOf(QMetaType::UInt)}
                          << numberSearches;
    QTest::newRow("bigint") << int(QMetaType::LongLong)
                            << QVariantList{qlonglong(0), qlonglong(-1), std::numeric_limits<qlonglong>::min(),
                                            qlonglong(1234567890123)}
                            << numberSearches;
    // 12.0 has the text "12", so the integer search 12 must find it in row 1.
    QTest::newRow("double") << int(QMetaType::Double) << QVariantList{0.5, 12.0, -1.25, nullOf(QMetaType::Double)}
                            << numberSearches;
}

void TestRowSearch::sameAsReadingEveryValueAsText()
{
    QFETCH(int, type);
    QFETCH(QVariantList, values);
    QFETCH(QVariantList, searches);

    const TBufferColumn column = columnOf(QMetaType::Type(type), values);
    // Each search runs in four ways, equal or prefix, with and without case: the 13 searches of
    // "texts" make 52 comparisons.
    for (const QVariant &sought : std::as_const(searches)) {
        for (const bool partial : {false, true}) {
            for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
                const qsizetype expected = plainSearch(values, sought, partial, cs);
                const qsizetype got = TRowSearch(sought, partial, cs).findIn(column);
                // One data row covers many searches, so the message has to say which search and
                // which mode went wrong.
                QVERIFY2(
                    got == expected,
                    qPrintable(
                        QStringLiteral("“%1”, %2, %3: found %4, not %5")
                            .arg(sought.toString(), partial ? QStringLiteral("prefix") : QStringLiteral("equal"),
                                 cs == Qt::CaseSensitive ? QStringLiteral("case counts") : QStringLiteral("any case"))
                            .arg(got)
                            .arg(expected)));
            }
        }
    }
}

void TestRowSearch::searchesFromARow()
{
    const TBufferColumn column = columnOf(QMetaType::QString, Codes);
    const TRowSearch search(QStringLiteral("ab"), true, Qt::CaseInsensitive);
    // The start row is itself examined: from 0 the answer is "AB12" in row 0, from 1 it is "ab123"
    // in row 6.
    QCOMPARE(search.findIn(column, 0), 0);
    QCOMPARE(search.findIn(column, 1), 6);
    // Only "Straße" is left from row 7 on, and the search does not wrap round to row 0.
    QCOMPARE(search.findIn(column, 7), -1);
    QVERIFY(search.matches(column, 6));
    // Row 1 is NULL, which no text matches, not even as a prefix.
    QVERIFY(!search.matches(column, 1));
}

// Runs without an application object; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestRowSearch)
#include "tst_row_search.moc"
