/*
 * Table-driven checks of the code that turns net weight text into lower/upper rows, orders cell
 * texts, and turns edited rows back into text. Expected rows are written as short strings, which
 * two local helpers convert to and from the real row type, so a data table reads as plain text.
 * The step from rows to text works in place on the grid it is given, so its cases compare the grid
 * afterwards as well as the returned text or error. A last check pins the hint wording shown to
 * the user.
 */
#include "model/net_weight_ranges.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Rows written compactly as "lower-upper" texts; "|" stands for an empty cell boundary, e.g.
// "100|" is a row with a lower bound only and "" an empty row.
TNetWeightRows rowsOf(const QStringList &texts)
{
    TNetWeightRows rows;
    for (const QString &t : texts) {
        // Only the first bar splits the cells: "|300" gives an empty lower and "300" as upper,
        // while a text without a bar gives a default row.
        const qsizetype bar = t.indexOf(u'|');
        rows.append(bar < 0 ? TNetWeightRow{} : TNetWeightRow{t.left(bar), t.mid(bar + 1)});
    }
    return rows;
}

// Inverse of rowsOf for the forms used in the tables, so actual rows can be compared as strings.
QStringList textsOf(const TNetWeightRows &rows)
{
    QStringList texts;
    // An empty row becomes a null string. QString treats null and empty as equal, so it still
    // matches the u""_s entries in the expected lists.
    for (const TNetWeightRow &r : rows)
        texts << (r.isEmpty() ? QString() : r.lower + u'|' + r.upper);
    return texts;
}

} // namespace

class TestNetWeightRanges : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: parse_data() fills a table first, then parse() runs once
    // per row of it. Renaming one of a pair without the other breaks that link.
    void parse_data();
    void parse();
    void compare_data();
    void compare();
    void rangesText_data();
    void rangesText();
    void hintText();
};

void TestNetWeightRanges::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("no digits") << QStringLiteral("无") << QStringList();
    QTest::newRow("one number") << QStringLiteral("100") << QStringList();
    QTest::newRow("two ranges") << QStringLiteral("100-200,201-300") << QStringList{u"100|200"_s, u"201|300"_s};
    // Parsing does not sort; ordering happens only on the way back to text.
    QTest::newRow("stored order kept") << QStringLiteral("201-300, 100-200") << QStringList{u"201|300"_s, u"100|200"_s};
    QTest::newRow("slash and blanks") << QStringLiteral("100 / 200") << QStringList{u"100|200"_s};
    QTest::newRow("tab and newline") << QStringLiteral("100\t-\n200") << QStringList{u"100|200"_s};
    // Guards against a limit on the number of digits: 5 and 6 digits both arrive whole.
    QTest::newRow("long digit runs in full") << QStringLiteral("12345-678901") << QStringList{u"12345|678901"_s};
    QTest::newRow("leading zeros kept") << QStringLiteral("0100-0200") << QStringList{u"0100|0200"_s};
    // Once 100-200 is consumed, the rest is "-300", which has no lower number, so 200 is not
    // reused as the start of a second range.
    QTest::newRow("chained hyphens") << QStringLiteral("100-200-300") << QStringList{u"100|200"_s};
    // Letters and semicolons are skipped, and the final 5 is dropped because it has no partner.
    QTest::newRow("rubbish between") << QStringLiteral("a1-2b;;3/4 x 5") << QStringList{u"1|2"_s, u"3|4"_s};
    QTest::newRow("other dash") << QStringLiteral("100—200") << QStringList();
    // Only ASCII digits count. QChar::isDigit() would accept these and the Arabic-Indic ones
    // below, so it cannot be used for the parsing.
    QTest::newRow("full-width digits") << QStringLiteral("１００-２００") << QStringList();
    QTest::newRow("arabic-indic digits") << QString::fromUtf16(u"\u0661-\u0662") << QStringList();
}

void TestNetWeightRanges::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    QCOMPARE(textsOf(parseNetWeightRanges(text)), rows);
}

void TestNetWeightRanges::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    // As text "10" comes before "9", since '1' is less than '9'; the expected 1 shows that the
    // values are compared.
    QTest::newRow("numeric, not byte-wise") << "10"
                                            << "9" << 1;
    QTest::newRow("numeric less") << "900"
                                  << "1000" << -1;
    QTest::newRow("equal numbers") << "100"
                                   << "0100" << 0;
    QTest::newRow("same text") << "5"
                               << "5" << 0;
    QTest::newRow("empty sorts first") << ""
                                       << "1" << -1;
    QTest::newRow("empty after") << "1"
                                 << "" << 1;
    QTest::newRow("both empty") << ""
                                << "" << 0;
    QTest::newRow("text is byte-wise") << "abc"
                                       << "abd" << -1;
    QTest::newRow("prefix first") << "ab"
                                  << "abc" << -1;
    // With one side not numeric, the comparison falls back to text: 'x' is above '1', giving 1.
    QTest::newRow("text against number") << "x"
                                         << "100" << 1;
    // Qt's conversion to double accepts "nan", and a NaN is neither less nor greater than 1. The
    // expected 1 comes from comparing text, 'n' against '1'.
    QTest::newRow("nan text is not a number") << "nan"
                                              << "1" << 1;
}

void TestNetWeightRanges::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(compareNetWeightCells(a, b), expected);
    // Swapping the arguments must flip the sign, as sorting needs a consistent order. The results
    // are exactly -1, 0 or 1, not just any negative or positive number.
    QCOMPARE(compareNetWeightCells(b, a), -expected);
}

void TestNetWeightRanges::rangesText_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("text"); // the answer when there is no error
    // Row and column index the grid as it stands after the call, that is after sorting; column 0
    // is the lower cell and 1 the upper.
    QTest::addColumn<int>("errorRow"); // -1: no error
    QTest::addColumn<int>("errorColumn");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rowsAfter");

    const QString inputError = QStringLiteral("输入错误");
    const QString notGreater = QStringLiteral("克重上限必须大于克重下限");
    const QString overlap = QStringLiteral("克重区间有重叠");

    QTest::newRow("one empty row") << QStringList{u""_s} << "" << -1 << -1 << "" << QStringList{u""_s};
    QTest::newRow("round trip") << QStringList{u"100|200"_s, u"201|300"_s} << "100-200,201-300" << -1 << -1 << ""
                                << QStringList{u"100|200"_s, u"201|300"_s};
    QTest::newRow("sorted") << QStringList{u"201|300"_s, u"100|200"_s} << "100-200,201-300" << -1 << -1 << ""
                            << QStringList{u"100|200"_s, u"201|300"_s};
    QTest::newRow("sorted by number") << QStringList{u"1000|2000"_s, u"900|950"_s} << "900-950,1000-2000" << -1 << -1
                                      << "" << QStringList{u"900|950"_s, u"1000|2000"_s};
    // Both bounds belong to the range, so a shared 200 is an overlap. It is reported at the lower
    // cell of the later row.
    QTest::newRow("touching ranges overlap") << QStringList{u"100|200"_s, u"200|300"_s} << "" << 1 << 0 << overlap
                                             << QStringList{u"100|200"_s, u"200|300"_s};
    QTest::newRow("equal bounds") << QStringList{u"150|150"_s} << "" << 0 << 1 << notGreater
                                  << QStringList{u"150|150"_s};
    QTest::newRow("upper below lower") << QStringList{u"100|200"_s, u"300|250"_s} << "" << 1 << 1 << notGreater
                                       << QStringList{u"100|200"_s, u"300|250"_s};
    QTest::newRow("missing upper") << QStringList{u"100|"_s} << "" << 0 << 1 << inputError << QStringList{u"100|"_s};
    // The empty lower cell sorts first, so the faulty row moves from index 1 to 0 and the error
    // names row 0.
    QTest::newRow("missing lower") << QStringList{u"100|200"_s, u"|300"_s} << "" << 0 << 0 << inputError
                                   << QStringList{u"|300"_s, u"100|200"_s};
    QTest::newRow("empty middle row removed") << QStringList{u"100|200"_s, u""_s, u"300|400"_s} << "100-200,300-400"
                                              << -1 << -1 << "" << QStringList{u"100|200"_s, u"300|400"_s};
    QTest::newRow("trailing empty rows removed")
        << QStringList{u"300|400"_s, u"100|200"_s, u""_s, u""_s} << "100-200,300-400" << -1 << -1 << ""
        << QStringList{u"100|200"_s, u"300|400"_s};
    // An empty first row ends the work early: the text is empty, and the grid stays unsorted with
    // its other empty row still in place.
    QTest::newRow("empty first row") << QStringList{u""_s, u"100|200"_s, u""_s, u"50|60"_s} << "" << -1 << -1 << ""
                                     << QStringList{u""_s, u"100|200"_s, u""_s, u"50|60"_s};
    // The text is built from the numbers, so zeros vanish there, while the cells keep what was
    // typed.
    QTest::newRow("leading zeros") << QStringList{u"0100|0200"_s} << "100-200" << -1 << -1 << ""
                                   << QStringList{u"0100|0200"_s};
    QTest::newRow("starts at 0") << QStringList{u"0|10"_s, u"11|20"_s} << "0-10,11-20" << -1 << -1 << ""
                                 << QStringList{u"0|10"_s, u"11|20"_s};
    QTest::newRow("one gram apart") << QStringList{u"100|200"_s, u"201|202"_s} << "100-200,201-202" << -1 << -1 << ""
                                    << QStringList{u"100|200"_s, u"201|202"_s};
    // After sorting, 300|400 is row 1 and its 300 lies below the 350 that ends row 0.
    QTest::newRow("sorted before the check") << QStringList{u"300|400"_s, u"100|350"_s} << "" << 1 << 0 << overlap
                                             << QStringList{u"100|350"_s, u"300|400"_s};
    // Sorting puts 50|50 ahead of "100|", so its equal bounds are reported, not the missing upper
    // cell.
    QTest::newRow("first error wins") << QStringList{u"100|"_s, u"50|50"_s} << "" << 0 << 1 << notGreater
                                      << QStringList{u"50|50"_s, u"100|"_s};
    // 99999999999 consists of digits only but exceeds the 32-bit range, and counts as an input
    // error in the upper cell.
    QTest::newRow("too large") << QStringList{u"1|99999999999"_s} << "" << 0 << 1 << inputError
                               << QStringList{u"1|99999999999"_s};
    QTest::newRow("not digits") << QStringList{u"1.5|3"_s} << "" << 0 << 0 << inputError << QStringList{u"1.5|3"_s};
}

void TestNetWeightRanges::rangesText()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, text);
    QFETCH(int, errorRow);
    QFETCH(int, errorColumn);
    QFETCH(QString, message);
    QFETCH(QStringList, rowsAfter);

    // Must be a named, modifiable variable, because the call removes and reorders its rows.
    TNetWeightRows grid = rowsOf(rows);
    const auto result = netWeightRangesText(grid);
    if (errorRow < 0) {
        // QVERIFY leaves the function on failure, so std::get is never reached with the wrong
        // alternative, where it would throw.
        QVERIFY(std::holds_alternative<QString>(result));
        QCOMPARE(std::get<QString>(result), text);
    } else {
        QVERIFY(std::holds_alternative<TNetWeightError>(result));
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        QCOMPARE(std::get<TNetWeightError>(result), (TNetWeightError{errorRow, errorColumn, message}));
    }
    // Checked for errors too, since the grid is left sorted even when no text is produced.
    QCOMPARE(textsOf(grid), rowsAfter);
}

void TestNetWeightRanges::hintText()
{
    const QStringList lines = netWRangeHintText().split(u'\n');
    // Comparing the whole list also fixes the line count; a trailing newline would add a fifth,
    // empty entry. The blanks at the line ends are part of the expected text.
    QCOMPARE(lines, (QStringList{QStringLiteral(" 提示："),
                                 QStringLiteral(" 1. 最后一行不为空时，选中最后一行的任意单元格，按↓键增加一行"),
                                 QStringLiteral(" 2. 保存工艺单前自动删除空白行，然后按克重下限从小到大排序 "),
                                 QStringLiteral(" 3. 同一行上限必须大于下限，不同行克重范围不能有重叠 ")}));
}

// Runs the tests without creating an application object. The moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestNetWeightRanges)
#include "tst_net_weight_ranges.moc"
