// The usage workbooks written from rows in memory and read back as a spreadsheet program sees them:
// layout, value types, awkward texts, and failures that must leave an existing file alone.

#include "tests/model/workbook_reader.h"

#include "model/usage_workbook.h"

#include "base/app_error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Stands in for a query as the row source: start gives the total, atEnd and next walk the rows,
// and value reads a column of the current one. It can also break off at a chosen row, to test a
// failure in the middle of writing.
class TMemoryRows final : public TUsageRowSource
{
public:
    // failAt counts rows from 0. The default -1 matches no row, because m_cur starts at 0 and only
    // grows.
    explicit TMemoryRows(QList<QVariantList> rows, int failAt = -1) : m_rows(std::move(rows)), m_failAt(failAt) {}
    int start() override
    {
        // Rewinds, so the same source can be walked again. The returned count is the total that
        // the progress pairs are expected to carry.
        m_cur = 0;
        return int(m_rows.size());
    }
    bool atEnd() const override { return m_cur >= m_rows.size(); }
    QVariant value(int column) const override
    {
        // The error comes when a value of the row is read, not when moving to it, so the rows
        // before it have been delivered normally.
        if (m_cur == m_failAt)
            throw EAppError(QStringLiteral("读取数据失败"));
        // QList::value gives an invalid QVariant beyond the end of the row, so tests may pass
        // short or empty rows and get blank cells. The row index itself is not checked here: the
        // caller must ask atEnd first.
        return m_rows[m_cur].value(column);
    }
    void next() override { ++m_cur; }

private:
    QList<QVariantList> m_rows;
    int m_failAt;
    int m_cur = 0;
};

// A fixed time instead of the current one, so that cell A2 can be compared exactly.
const QDateTime kMoment(QDate(2023, 4, 8), QTime(9, 46, 56));

// Inside QCOMPARE a bare braced list would be split at its commas by the preprocessor; the
// parentheses of this call hold it together.
QJsonArray arr(std::initializer_list<QJsonValue> v) { return QJsonArray(v); }

} // namespace

// Most tests go through write, which saves a workbook and returns it read back as JSON, so they
// check the file and not the writer's internals. The tests that expect an error call
// WriteUsageWorkbook themselves, as there is no new workbook to read afterwards.
class TestUsageWorkbook : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir; // a fresh folder for every test row

    // Only builds the name and creates nothing, so it also serves for a target in a folder that
    // does not exist.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Writes the rows and reads the finished file back. If progress is given, it receives the
    // pairs reported by the writer in the order of the calls. An error from the writer leaves this
    // method before the file is read.
    QJsonObject write(const QString &name, const TUsageLayout &layout, const QList<QVariantList> &rows,
                      QList<QPair<int, int>> *progress = nullptr)
    {
        TMemoryRows source(rows);
        WriteUsageWorkbook(path(name), layout, kMoment, source, [progress](int n, int total) {
            if (progress)
                progress->append({n, total});
        });
        return readWorkbook(path(name));
    }

    // A reference that is not in the file gives an empty object, whose value reads as an empty
    // text or 0. Tests that need a blank cell to exist therefore ask for the type "empty".
    static QJsonObject cell(const QJsonObject &wb, const QString &ref) { return wb[u"cells"_s][ref].toObject(); }

    // Files other than the expected ones in the test folder (temporary files left behind).
    QStringList leftovers(const QStringList &expected) const
    {
        // Hidden files are included because temporary files may have names starting with a dot.
        // Folders are not listed, nor is anything inside them.
        QStringList names = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &e : expected)
            names.removeAll(e);
        return names;
    }

private slots:
    // Qt Test calls this before each data row. Replacing the pointer destroys the previous
    // QTemporaryDir, which removes its folder and the files in it.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void layout_data()
    {
        QTest::addColumn<bool>("history");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("merges");
        QTest::addColumn<QStringList>("headers"); // cell=text, row 3 and row 4
        // Stored widths: a column a spreadsheet shows as 8.02 characters wide is stored with the cell
        // padding added, as 8.71 (8.02, 15.14, 9.01, 24.75, 6.58, 12.2 characters).
        QTest::addColumn<QStringList>("widths");
        // The merges describe a two-row header: A to C span rows 3 and 4, while the S and Z
        // headings each span two columns over their own colour and weight cells.
        QTest::newRow("current usage") << false << "包覆工艺单当前纸管信息明细"
                                       << QStringList{u"A1:G1"_s, u"A2:G2"_s, u"A3:A4"_s, u"B3:B4"_s,
                                                      u"C3:C4"_s, u"D3:E3"_s, u"F3:G3"_s}
                                       << QStringList{u"A3=行号"_s,    u"B3=批号"_s,    u"C3=单/双包"_s,
                                                      u"D3=S捻纸管"_s, u"F3=Z捻纸管"_s, u"D4=颜色"_s,
                                                      u"E4=克重"_s,    u"F4=颜色"_s,    u"G4=克重"_s}
                                       << QStringList{u"A=8.71"_s, u"B=15.86"_s, u"C=9.71"_s, u"D=25.43"_s,
                                                      u"E=7.29"_s, u"F=25.43"_s, u"G=7.29"_s};
        // The history has one more column, C with the start date, so everything after it moves one
        // to the right: the S heading sits in E3 instead of D3.
        QTest::newRow("history") << true << "包覆工艺单纸管信息历史明细"
                                 << QStringList{u"A1:H1"_s, u"A2:H2"_s, u"A3:A4"_s, u"B3:B4"_s,
                                                u"C3:C4"_s, u"D3:D4"_s, u"E3:F3"_s, u"G3:H3"_s}
                                 << QStringList{u"A3=行号"_s,    u"B3=批号"_s,    u"C3=启用时间"_s, u"D3=单/双包"_s,
                                                u"E3=S捻纸管"_s, u"G3=Z捻纸管"_s, u"E4=颜色"_s,     u"F4=克重"_s,
                                                u"G4=颜色"_s,    u"H4=克重"_s}
                                 << QStringList{u"A=8.71"_s,  u"B=15.86"_s, u"C=12.86"_s, u"D=9.71"_s,
                                                u"E=25.43"_s, u"F=7.29"_s,  u"G=25.43"_s, u"H=7.29"_s};
    }
    void layout()
    {
        QFETCH(bool, history);
        QFETCH(QString, title);
        QFETCH(QStringList, merges);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, widths);
        const TUsageLayout &layout = history ? TechHistoryLayout() : CurrentUsageLayout();
        // No data rows are passed, as only the title, the header and the page setup are of
        // interest.
        const QJsonObject wb = write(QStringLiteral("layout.xlsx"), layout, {});

        QCOMPARE(wb[u"sheets"_s].toArray(), arr({u"工作表1"_s}));
        QStringList gotMerges;
        for (const QJsonValue &m : wb[u"merges"_s].toArray())
            gotMerges << m.toString();
        // Only the expected list is sorted. The ranges read back are compared as they come, so the
        // reader has to return them in text order.
        merges.sort();
        QCOMPARE(gotMerges, merges);

        QCOMPARE(cell(wb, u"A1"_s)[u"value"_s].toString(), title);
        QCOMPARE(cell(wb, u"A1"_s)[u"font"_s].toArray(), arr({u"微软雅黑"_s, 15}));
        // The type shows that the time is stored as a real date value and not as text that looks
        // like one.
        QCOMPARE(cell(wb, u"A2"_s)[u"type"_s].toString(), u"d"_s);
        QCOMPARE(cell(wb, u"A2"_s)[u"value"_s].toString(), u"2023-04-08 09:46:56"_s);
        // The backslashes belong to the number format, where they mark the next character as
        // literal; they are doubled here for C++.
        QCOMPARE(cell(wb, u"A2"_s)[u"numFormat"_s].toString(), u"yyyy\\-mm\\-dd\\ hh:mm:ss"_s);
        QCOMPARE(cell(wb, u"A2"_s)[u"font"_s].toArray(), arr({u"微软雅黑"_s, 10.5}));

        for (const QString &h : headers) {
            // Splits "A3=行号" into the reference A3 and the text 行号. The second part runs to the
            // end, so a text could contain a further equals sign.
            const QString ref = h.section(u'=', 0, 0);
            const QJsonObject c = cell(wb, ref);
            QCOMPARE(c[u"value"_s].toString(), h.section(u'=', 1));
            QCOMPARE(c[u"fill"_s].toArray(), arr({u"solid"_s, u"FFEEEEEE"_s}));
            QCOMPARE(c[u"border"_s].toArray(), arr({u"thin"_s, u"thin"_s, u"thin"_s, u"thin"_s}));
            QCOMPARE(c[u"font"_s].toArray(), arr({u"微软雅黑"_s, 12}));
        }
        // The twist letters in Arial 12, the rest in the sheet's font.
        const QString s = history ? u"E3"_s : u"D3"_s;
        const QString z = history ? u"G3"_s : u"F3"_s;
        QCOMPARE(wb[u"runs"_s][s].toArray(),
                 arr({arr({u"S"_s, u"Arial"_s, 12}), arr({u"捻纸管"_s, u"微软雅黑"_s, 12})}));
        QCOMPARE(wb[u"runs"_s][z].toArray(),
                 arr({arr({u"Z"_s, u"Arial"_s, 12}), arr({u"捻纸管"_s, u"微软雅黑"_s, 12})}));
        // The cells a merged header covers carry its style as well (its fill and borders).
        const QJsonObject styles = wb[u"styleIds"_s].toObject();
        for (const QString &covered : merges) {
            // The far corner stands for the covered cells: for D3:E3, cell E3 must have a style
            // entry of its own with the same id as D3. Without it a spreadsheet would draw the
            // merged header with part of its border missing.
            const QString topLeft = covered.section(u':', 0, 0);
            const QString bottomRight = covered.section(u':', 1);
            QVERIFY2(styles.contains(bottomRight), qPrintable(bottomRight));
            QCOMPARE(styles[bottomRight].toInt(), styles[topLeft].toInt());
        }

        // QCOMPARE allows a tiny relative difference between doubles, so a width parsed from text
        // matches despite binary rounding.
        for (const QString &w : widths)
            QCOMPARE(wb[u"widths"_s][w.section(u'=', 0, 0)].toDouble(), w.section(u'=', 1).toDouble());
        const QJsonObject heights = wb[u"heights"_s].toObject();
        QCOMPARE(heights[u"1"_s].toDouble(), 21.1);
        QCOMPARE(heights[u"2"_s].toDouble(), 16.15);
        QCOMPARE(heights[u"3"_s].toDouble(), 16.95);
        QCOMPARE(heights[u"4"_s].toDouble(), 19.4);

        const QJsonObject page = wb[u"page"_s].toObject();
        QCOMPARE(page[u"paperSize"_s].toInt(), 9); // A4
        QCOMPARE(page[u"orientation"_s].toString(), u"portrait"_s);
        QCOMPARE(page[u"fitToPage"_s].toBool(), true);
        // One page wide and, with 0 for the height, as many pages long as the rows need.
        QCOMPARE(page[u"fitToWidth"_s].toInt(), 1);
        QCOMPARE(page[u"fitToHeight"_s].toInt(), 0);
        QCOMPARE(page[u"centredHorizontally"_s].toBool(), true);
        // Rows 1 to 4 are repeated at the top of every printed page, so the column headings stay
        // visible in a long list.
        QCOMPARE(page[u"titleRows"_s].toString(), u"$1:$4"_s);
        // In a footer &P is replaced by the page number and &N by the number of pages.
        QCOMPARE(page[u"footer"_s].toArray(), arr({u"第&P页/共&N页"_s, u"Times New Roman,Regular"_s, 12}));
    }

    // Row 5 and a later row carry the data styles of the layout.
    void dataStyles_data()
    {
        QTest::addColumn<bool>("history");
        QTest::addColumn<QStringList>("styles"); // column: h v shrink size numFormat
        // Read "D:- center 1 12 General" as: column D, no horizontal alignment, centred
        // vertically, shrunk to fit, 12 points, general number format.
        QTest::newRow("current usage") << false
                                       << QStringList{u"A:right - 0 10 General"_s,  u"B:- center 0 12 General"_s,
                                                      u"C:center - 0 12 General"_s, u"D:- center 1 12 General"_s,
                                                      u"E:center - 0 12 General"_s, u"F:left - 1 12 General"_s,
                                                      u"G:center - 0 12 General"_s};
        QTest::newRow("history") << true
                                 << QStringList{u"A:right - 0 10 General"_s,         u"B:left - 0 12 General"_s,
                                                u"C:center - 0 12 yyyy\\-mm\\-dd"_s, u"D:center - 0 12 General"_s,
                                                u"E:- center 1 12 General"_s,        u"F:center - 0 12 General"_s,
                                                u"G:left - 1 12 General"_s,          u"H:center - 0 12 General"_s};
    }
    void dataStyles()
    {
        QFETCH(bool, history);
        QFETCH(QStringList, styles);
        const TUsageLayout &layout = history ? TechHistoryLayout() : CurrentUsageLayout();
        // Without rows the layout's styled row 5 must still be there; with three rows the styles
        // must reach down to row 7.
        for (int rows : {0, 3}) {
            QList<QVariantList> data;
            for (int r = 0; r < rows; ++r)
                data << QVariantList{}; // every value empty: the cells keep the style only
            const QJsonObject wb = write(QStringLiteral("styles.xlsx"), layout, data);
            QCOMPARE(wb[u"maxRow"_s].toInt(), rows == 0 ? 5 : 4 + rows);
            for (const QString &style : styles) {
                // Splitting at blanks gives five parts only because none of the number formats
                // contains a blank itself.
                const QStringList p = style.section(u':', 1).split(u' ');
                // Data starts below the four header rows. The loop covers row 5 alone for no rows,
                // and rows 5 to 7 for three.
                for (int row = 5; row <= 4 + std::max(rows, 1); ++row) {
                    const QString ref = style.section(u':', 0, 0) + QString::number(row);
                    const QJsonObject c = cell(wb, ref);
                    // "-" is what toString falls back to when the cell has no such alignment,
                    // which is how the table writes it.
                    QVERIFY2(c[u"h"_s].toString(QStringLiteral("-")) == p[0], qPrintable(ref));
                    QVERIFY2(c[u"v"_s].toString(QStringLiteral("-")) == p[1], qPrintable(ref));
                    QCOMPARE(c[u"shrink"_s].toBool(), p[2] == u"1"_s);
                    QCOMPARE(c[u"font"_s].toArray(), arr({u"微软雅黑"_s, p[3].toDouble()}));
                    // Once there are rows, column A holds the running number, and its format is
                    // then left out of the comparison.
                    if (rows == 0 || ref[0] != u'A')
                        QCOMPARE(c[u"numFormat"_s].toString(), p[4]);
                    QCOMPARE(c[u"border"_s].toArray(), arr({u"thin"_s, u"thin"_s, u"thin"_s, u"thin"_s}));
                    // An empty pattern name means no fill, in contrast to the solid grey of the
                    // header cells.
                    QCOMPARE(c[u"fill"_s].toArray()[0].toString(), QString());
                }
            }
        }
    }

    void classify_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariant>("stored");
        using K = TUsageCell::Kind;
        // The text rows show the rule: a text becomes a number only if the number would be shown
        // as the same text. "12.5" qualifies, but "007", "1.50", "+5" and "1e5" would come back
        // changed and stay text, which protects codes.
        QTest::newRow("weight text") << QVariant(u"12"_s) << int(K::Number) << QVariant(12.0);
        QTest::newRow("digit-only colour") << QVariant(u"2301"_s) << int(K::Number) << QVariant(2301.0);
        QTest::newRow("negative") << QVariant(u"-3"_s) << int(K::Number) << QVariant(-3.0);
        QTest::newRow("decimal") << QVariant(u"12.5"_s) << int(K::Number) << QVariant(12.5);
        QTest::newRow("leading zero keeps the code") << QVariant(u"007"_s) << int(K::Text) << QVariant(u"007"_s);
        QTest::newRow("trailing zero keeps the text") << QVariant(u"1.50"_s) << int(K::Text) << QVariant(u"1.50"_s);
        QTest::newRow("minus zero") << QVariant(u"-0"_s) << int(K::Text) << QVariant(u"-0"_s);
        QTest::newRow("plus sign") << QVariant(u"+5"_s) << int(K::Text) << QVariant(u"+5"_s);
        QTest::newRow("exponent") << QVariant(u"1e5"_s) << int(K::Text) << QVariant(u"1e5"_s);
        // Spreadsheet programs keep about 15 significant digits, so as a number this code would
        // lose its last digit.
        QTest::newRow("16 digits stay exact")
            << QVariant(u"1234567890123456"_s) << int(K::Text) << QVariant(u"1234567890123456"_s);
        // These are digits to Unicode but not ASCII digits, so a check that accepts any digit
        // character would wrongly make this a number.
        QTest::newRow("full-width digits") << QVariant(u"１２"_s) << int(K::Text) << QVariant(u"１２"_s);
        QTest::newRow("code") << QVariant(u"A12红"_s) << int(K::Text) << QVariant(u"A12红"_s);
        // A text in ISO form becomes a date and is compared as midnight of that day. The row after
        // it has the same form but names 30 February, which is no date, and stays text.
        QTest::newRow("date text") << QVariant(u"2023-04-08"_s) << int(K::Date)
                                   << QVariant(QDateTime(QDate(2023, 4, 8), QTime(0, 0)));
        QTest::newRow("no date") << QVariant(u"2023-02-30"_s) << int(K::Text) << QVariant(u"2023-02-30"_s);
        // An empty string and a null value end up alike, as a cell without a value.
        QTest::newRow("empty text") << QVariant(u""_s) << int(K::Empty) << QVariant();
        QTest::newRow("null") << QVariant() << int(K::Empty) << QVariant();
        // Values that already have a type, as a database driver may deliver them, are covered
        // besides texts.
        QTest::newRow("unsigned weight") << QVariant(uint(30)) << int(K::Number) << QVariant(30.0);
        QTest::newRow("date") << QVariant(QDate(2026, 1, 2)) << int(K::Date)
                              << QVariant(QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
    }
    void classify()
    {
        QFETCH(QVariant, value);
        QFETCH(int, kind);
        QFETCH(QVariant, stored);
        const TUsageCell c = ClassifyUsageValue(value);
        QCOMPARE(int(c.kind), kind);
        // Only the member that belongs to the kind is compared; for an empty cell the kind says
        // everything.
        switch (c.kind) {
        case TUsageCell::Kind::Number: QCOMPARE(c.number, stored.toDouble()); break;
        case TUsageCell::Kind::Text: QCOMPARE(c.text, stored.toString()); break;
        case TUsageCell::Kind::Date:
        case TUsageCell::Kind::DateTime:
            // A date without a time has an invalid QTime, which is taken as midnight so that it
            // can be compared with the stored QDateTime.
            QCOMPARE(QDateTime(c.date, c.time.isValid() ? c.time : QTime(0, 0)), stored.toDateTime());
            break;
        case TUsageCell::Kind::Empty: break;
        }
    }

    // Covers the three typical records: two tubes, one tube, and none at all. Source values start
    // in column B, because A is filled with the running number by the writer.
    void threeRowsCurrentUsage()
    {
        QList<QPair<int, int>> progress;
        const QJsonObject wb = write(QStringLiteral("current.xlsx"), CurrentUsageLayout(),
                                     {
                                         {u"C2304001"_s, u"双包"_s, u"A12"_s, u"30"_s, u"B05"_s, u"28"_s},
                                         {u"2304002"_s, u"单包"_s, u"2301"_s, u"12"_s, QVariant(), QVariant()},
                                         {u"C2304003"_s, u"单包"_s, QVariant(), QVariant(), QVariant(), QVariant()},
                                     },
                                     &progress);
        // Four reports for three rows: one with 0 at the start and one after each row, the last
        // saying that all are done.
        QCOMPARE(progress, (QList<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
        QCOMPARE(wb[u"maxRow"_s].toInt(), 7);
        for (int n = 1; n <= 3; ++n) {
            // Record n lands in row 4 + n, so the first is in A5 and the third in A7.
            QCOMPARE(cell(wb, QStringLiteral("A%1").arg(4 + n))[u"type"_s].toString(), u"n"_s);
            QCOMPARE(cell(wb, QStringLiteral("A%1").arg(4 + n))[u"value"_s].toInt(), n);
        }
        QCOMPARE(cell(wb, u"B5"_s)[u"value"_s].toString(), u"C2304001"_s);
        QCOMPARE(cell(wb, u"B6"_s)[u"type"_s].toString(), u"n"_s); // a batch number of digits only
        QCOMPARE(cell(wb, u"B6"_s)[u"value"_s].toInt(), 2304002);
        QCOMPARE(cell(wb, u"C5"_s)[u"value"_s].toString(), u"双包"_s);
        QCOMPARE(cell(wb, u"D5"_s)[u"type"_s].toString(), u"s"_s);
        QCOMPARE(cell(wb, u"E5"_s)[u"type"_s].toString(), u"n"_s);
        QCOMPARE(cell(wb, u"E5"_s)[u"value"_s].toInt(), 30);
        // The colour 2301 consists of digits only and becomes a number, while A12 in the row above
        // stays text.
        QCOMPARE(cell(wb, u"D6"_s)[u"type"_s].toString(), u"n"_s);
        QCOMPARE(cell(wb, u"D6"_s)[u"value"_s].toInt(), 2301);
        QCOMPARE(cell(wb, u"E6"_s)[u"value"_s].toInt(), 12);
        // The single-covered sheet with no tube: empty but bordered cells.
        for (const QString &ref : {u"D7"_s, u"E7"_s, u"F7"_s, u"G7"_s}) {
            QCOMPARE(cell(wb, ref)[u"type"_s].toString(), u"empty"_s);
            QCOMPARE(cell(wb, ref)[u"border"_s].toArray(), arr({u"thin"_s, u"thin"_s, u"thin"_s, u"thin"_s}));
        }
    }

    void historyValues()
    {
        const QJsonObject wb =
            write(QStringLiteral("history.xlsx"), TechHistoryLayout(),
                  {
                      {u"20230401"_s, QDate(2023, 4, 1), u"双包"_s, u"A12"_s, uint(30), u"A12"_s, uint(30)},
                      {u"C2304002"_s, QDate(2023, 4, 2), u"单包"_s, u"123"_s, uint(12), QVariant(), QVariant()},
                  });
        // A digit-only batch number is a number in the general format, not a date.
        QCOMPARE(cell(wb, u"B5"_s)[u"type"_s].toString(), u"n"_s);
        QCOMPARE(cell(wb, u"B5"_s)[u"value"_s].toInt(), 20230401);
        QCOMPARE(cell(wb, u"B5"_s)[u"numFormat"_s].toString(), u"General"_s);
        QCOMPARE(cell(wb, u"C5"_s)[u"type"_s].toString(), u"d"_s);
        // Read back, a date without a time appears as midnight of that day.
        QCOMPARE(cell(wb, u"C5"_s)[u"value"_s].toString(), u"2023-04-01 00:00:00"_s);
        // A cell with a date value carries this format, not the yyyy\-mm\-dd of the column style
        // that a blank cell in the same column keeps.
        QCOMPARE(cell(wb, u"C5"_s)[u"numFormat"_s].toString(), u"YYYY-MM-DD"_s);
        QCOMPARE(cell(wb, u"F5"_s)[u"type"_s].toString(), u"n"_s);
        QCOMPARE(cell(wb, u"F5"_s)[u"value"_s].toInt(), 30);
        QCOMPARE(cell(wb, u"E6"_s)[u"type"_s].toString(), u"n"_s);
        QCOMPARE(cell(wb, u"G6"_s)[u"type"_s].toString(), u"empty"_s);
        // Seven source values plus the running number make eight columns, A to H; nothing may be
        // written to the right of them.
        QCOMPARE(wb[u"maxColumn"_s].toInt(), 8);
    }

    void emptyView()
    {
        QList<QPair<int, int>> progress;
        const QJsonObject wb = write(QStringLiteral("empty.xlsx"), CurrentUsageLayout(), {}, &progress);
        // Even with nothing to write, progress is reported once, as 0 of 0.
        QCOMPARE(progress, (QList<QPair<int, int>>{{0, 0}}));
        QCOMPARE(wb[u"maxRow"_s].toInt(), 5);
        QCOMPARE(cell(wb, u"A1"_s)[u"value"_s].toString(), u"包覆工艺单当前纸管信息明细"_s);
        QCOMPARE(cell(wb, u"A2"_s)[u"value"_s].toString(), u"2023-04-08 09:46:56"_s);
        QCOMPARE(cell(wb, u"B3"_s)[u"value"_s].toString(), u"批号"_s);
        // The first data row stays in place as blank bordered cells, so the sheet still looks like
        // a table. A5 is blank too: there is no record to number.
        for (const QString &ref : {u"A5"_s, u"B5"_s, u"G5"_s}) {
            QCOMPARE(cell(wb, ref)[u"type"_s].toString(), u"empty"_s);
            QCOMPARE(cell(wb, ref)[u"border"_s].toArray(), arr({u"thin"_s, u"thin"_s, u"thin"_s, u"thin"_s}));
        }
    }

    void awkwardTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << "a\"b'c";
        QTest::newRow("markup") << "<b>&amp;</b> & <";
        // The literal is split because a hex escape swallows all hex digits after it: "\x01b" in
        // one piece would be the single character 0x1B.
        QTest::newRow("control characters") << QString::fromUtf8("a\x01"
                                                                 "b\x1f"
                                                                 "c\td");
        QTest::newRow("line break") << "a\nb";
        // The emoji and the last character lie outside the basic plane, so each takes two UTF-16
        // units in a QString that must not be separated.
        QTest::newRow("emoji") << QString::fromUtf8("纸管😀𠀋");
        QTest::newRow("chinese") << "红色纸管Φ54×170";
        // Workbook files write special characters as _xHHHH_, and 0041 is the letter A. The text
        // must come back as typed and not as "A".
        QTest::newRow("escape look-alike") << "_x0041_";
        // XML readers may drop blanks at the ends of a text unless told to keep them, so they are
        // compared too.
        QTest::newRow("blanks around") << "  A12  ";
    }
    void awkwardTexts()
    {
        QFETCH(QString, text);
        const QJsonObject wb =
            write(QStringLiteral("texts.xlsx"), CurrentUsageLayout(), {{text, u"单包"_s, text, u"1"_s, text, u"2"_s}});
        // The same text goes into the batch column and both colour columns, so each is checked for
        // it.
        for (const QString &ref : {u"B5"_s, u"D5"_s, u"F5"_s}) {
            QCOMPARE(cell(wb, ref)[u"type"_s].toString(), u"s"_s);
            QCOMPARE(cell(wb, ref)[u"value"_s].toString(), text);
        }
    }

    void replacesAnExistingFile()
    {
        const QString target = path(QStringLiteral("replace.xlsx"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is no workbook at all, so reading C1 back proves that the whole file was
        // replaced.
        old.write("old content");
        old.close();
        const QJsonObject wb = write(QStringLiteral("replace.xlsx"), CurrentUsageLayout(), {{u"C1"_s, u"单包"_s}});
        QCOMPARE(cell(wb, u"B5"_s)[u"value"_s].toString(), u"C1"_s);
        QCOMPARE(leftovers({u"replace.xlsx"_s}), QStringList());
    }

    // Written through a temporary file, the workbook still gets the mode of a new file: one that
    // replaces a colleague's file in a shared folder stays readable to them.
    void fileModeIsThatOfANewFile_data()
    {
        QTest::addColumn<uint>("umask");
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::addColumn<uint>("expected");
        // A new file normally gets 0666 without the bits in the umask: 022 leaves 0644, and 002
        // leaves 0664.
        QTest::newRow("new file") << 022u << -1 << 0644u;
        QTest::newRow("new file, group may write") << 002u << -1 << 0664u;
        // The mode of the replaced file must not be carried over: 0600 becomes 0644, the same as
        // for a new file.
        QTest::newRow("replaces a private file") << 022u << 0600 << 0644u;
    }
    void fileModeIsThatOfANewFile()
    {
        QFETCH(uint, umask);
        QFETCH(int, existingMode);
        QFETCH(uint, expected);
        // The blank and the Chinese characters make sure that the name also survives the way
        // through the system calls.
        const QString target = path(QStringLiteral("共享 工作簿.xlsx"));
        if (existingMode >= 0) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("a colleague's workbook");
            old.close();
            // The mode is set explicitly, because the one given at creation depends on the umask
            // of whoever runs the test.
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(existingMode)), 0);
        }
        // The umask belongs to the whole process, and the call returns the former value. It is
        // changed only after the old file has been prepared.
        const mode_t before = ::umask(mode_t(umask));
        // Restores the umask on every way out, including a failed QCOMPARE, which returns at once,
        // and an error thrown by write; otherwise later tests would run with it.
        const auto restore = qScopeGuard([before] { ::umask(before); });
        write(QStringLiteral("共享 工作簿.xlsx"), CurrentUsageLayout(), {{u"C1"_s, u"单包"_s}});
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        // st_mode also holds the file type; the mask leaves only the permission and special bits.
        QCOMPARE(uint(info.st_mode & 07777), expected);
        QCOMPARE(leftovers({QStringLiteral("共享 工作簿.xlsx")}), QStringList());
    }

    void failureLeavesTheTarget_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("existing file") << true;
        QTest::newRow("no file") << false;
    }
    void failureLeavesTheTarget()
    {
        QFETCH(bool, existing);
        const QString target = path(QStringLiteral("keep.xlsx"));
        QFile::remove(target);
        if (existing) {
            // The file is closed when this object goes out of scope at the end of the block, so
            // its content is on disk before the writer starts.
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the user's old workbook");
        }
        // Row 1 is the second one: C1 is delivered before the error, so the writer is interrupted
        // in the middle of its work and not before it.
        TMemoryRows source({{u"C1"_s}, {u"C2"_s}, {u"C3"_s}}, 1);
        try {
            WriteUsageWorkbook(target, CurrentUsageLayout(), kMoment, source);
            // QFAIL records the failure and returns; it does not throw, so the handler below
            // cannot swallow it.
            QFAIL("no error");
        } catch (const EAppError &e) {
            // The source's own message must arrive unchanged, without a remark about saving the
            // file.
            QCOMPARE(e.message(), QStringLiteral("读取数据失败"));
        }
        // With no file before, none may appear; a half-written workbook would look like a finished
        // one.
        QCOMPARE(QFile::exists(target), existing);
        if (existing) {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("the user's old workbook"));
        }
        QCOMPARE(leftovers(existing ? QStringList{u"keep.xlsx"_s} : QStringList{}), QStringList());
        QFile::remove(target);
    }

    void unwritableTargetNamesTheReason_data()
    {
        QTest::addColumn<QString>("name");
        // Two ways in which the target cannot be created: its name is taken by a folder, or its
        // parent folder does not exist.
        QTest::newRow("a folder of that name") << "folder.xlsx";
        QTest::newRow("missing folder") << "missing/x.xlsx";
    }
    void unwritableTargetNamesTheReason()
    {
        QFETCH(QString, name);
        // Created for both rows, although only the first uses it as its target; the check at the
        // end can then be the same.
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("folder.xlsx")));
        TMemoryRows source({{u"C1"_s}});
        try {
            WriteUsageWorkbook(path(name), CurrentUsageLayout(), kMoment, source);
            QFAIL("no error");
        } catch (const EAppError &e) {
            // The message must name the path in the notation of the platform, followed by a colon
            // and the reason.
            QVERIFY2(e.message().startsWith(QStringLiteral("无法保存文件 ") + QDir::toNativeSeparators(path(name)) +
                                            u": "_s),
                     qPrintable(e.message()));
            // The fixed parts are nine characters, seven before the path and two after it. More
            // than path plus ten thus means a reason of at least two characters.
            QVERIFY2(e.message().size() > path(name).size() + 10, qPrintable(e.message())); // with a reason
        }
        // The folder must still be there and must not have been replaced by a file.
        QVERIFY(QFileInfo(path(QStringLiteral("folder.xlsx"))).isDir());
        // No file is expected at all; folder.xlsx does not count, because leftovers lists files
        // only.
        QCOMPARE(leftovers({}), QStringList());
    }
};

// Creates a core application without a GUI, so the tests also run where no display is available.
QTEST_GUILESS_MAIN(TestUsageWorkbook)
#include "tst_usage_workbook.moc"
