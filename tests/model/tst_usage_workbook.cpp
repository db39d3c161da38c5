// The usage workbooks written from rows in memory and read back as a spreadsheet program sees them:
// layout, value types, awkward texts, and failures that must leave an existing file alone.

#include "base/app_error.h"
#include "model/usage_workbook.h"
#include "tests/model/workbook_reader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

class TMemoryRows final : public TUsageRowSource
{
public:
    explicit TMemoryRows(QList<QVariantList> rows, int failAt = -1) : m_rows(std::move(rows)), m_failAt(failAt) {}
    int start() override
    {
        m_cur = 0;
        return int(m_rows.size());
    }
    bool atEnd() const override { return m_cur >= m_rows.size(); }
    QVariant value(int column) const override
    {
        if (m_cur == m_failAt)
            throw EAppError(QStringLiteral("读取数据失败"));
        return m_rows[m_cur].value(column);
    }
    void next() override { ++m_cur; }

private:
    QList<QVariantList> m_rows;
    int m_failAt;
    int m_cur = 0;
};

const QDateTime kMoment(QDate(2023, 4, 8), QTime(9, 46, 56));

QJsonArray arr(std::initializer_list<QJsonValue> v) { return QJsonArray(v); }

} // namespace

class TestUsageWorkbook : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir; // a fresh folder for every test row

    QString path(const QString &name) const { return m_dir->filePath(name); }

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

    static QJsonObject cell(const QJsonObject &wb, const QString &ref) { return wb["cells"][ref].toObject(); }

    // Files other than the expected ones in the test folder (temporary files left behind).
    QStringList leftovers(const QStringList &expected) const
    {
        QStringList names = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &e : expected)
            names.removeAll(e);
        return names;
    }

private slots:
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
        QTest::newRow("current usage") << false << "包覆工艺单当前纸管信息明细"
                                       << QStringList{"A1:G1", "A2:G2", "A3:A4", "B3:B4", "C3:C4", "D3:E3", "F3:G3"}
                                       << QStringList{"A3=行号", "B3=批号", "C3=单/双包", "D3=S捻纸管", "F3=Z捻纸管",
                                                      "D4=颜色", "E4=克重", "F4=颜色",    "G4=克重"}
                                       << QStringList{"A=8.71", "B=15.86", "C=9.71", "D=25.43",
                                                      "E=7.29", "F=25.43", "G=7.29"};
        QTest::newRow("history") << true << "包覆工艺单纸管信息历史明细"
                                 << QStringList{"A1:H1", "A2:H2", "A3:A4", "B3:B4", "C3:C4", "D3:D4", "E3:F3", "G3:H3"}
                                 << QStringList{"A3=行号",    "B3=批号", "C3=启用时间", "D3=单/双包", "E3=S捻纸管",
                                                "G3=Z捻纸管", "E4=颜色", "F4=克重",     "G4=颜色",    "H4=克重"}
                                 << QStringList{"A=8.71",  "B=15.86", "C=12.86", "D=9.71",
                                                "E=25.43", "F=7.29",  "G=25.43", "H=7.29"};
    }
    void layout()
    {
        QFETCH(bool, history);
        QFETCH(QString, title);
        QFETCH(QStringList, merges);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, widths);
        const TUsageLayout &layout = history ? TechHistoryLayout() : CurrentUsageLayout();
        const QJsonObject wb = write(QStringLiteral("layout.xlsx"), layout, {});

        QCOMPARE(wb["sheets"].toArray(), arr({"工作表1"}));
        QStringList gotMerges;
        for (const QJsonValue &m : wb["merges"].toArray())
            gotMerges << m.toString();
        merges.sort();
        QCOMPARE(gotMerges, merges);

        QCOMPARE(cell(wb, "A1")["value"].toString(), title);
        QCOMPARE(cell(wb, "A1")["font"].toArray(), arr({"微软雅黑", 15}));
        QCOMPARE(cell(wb, "A2")["type"].toString(), "d");
        QCOMPARE(cell(wb, "A2")["value"].toString(), "2023-04-08 09:46:56");
        QCOMPARE(cell(wb, "A2")["numFormat"].toString(), "yyyy\\-mm\\-dd\\ hh:mm:ss");
        QCOMPARE(cell(wb, "A2")["font"].toArray(), arr({"微软雅黑", 10.5}));

        for (const QString &h : headers) {
            const QString ref = h.section('=', 0, 0);
            const QJsonObject c = cell(wb, ref);
            QCOMPARE(c["value"].toString(), h.section('=', 1));
            QCOMPARE(c["fill"].toArray(), arr({"solid", "FFEEEEEE"}));
            QCOMPARE(c["border"].toArray(), arr({"thin", "thin", "thin", "thin"}));
            QCOMPARE(c["font"].toArray(), arr({"微软雅黑", 12}));
        }
        // The twist letters in Arial 12, the rest in the sheet's font.
        const QString s = history ? "E3" : "D3";
        const QString z = history ? "G3" : "F3";
        QCOMPARE(wb["runs"][s].toArray(), arr({arr({"S", "Arial", 12}), arr({"捻纸管", "微软雅黑", 12})}));
        QCOMPARE(wb["runs"][z].toArray(), arr({arr({"Z", "Arial", 12}), arr({"捻纸管", "微软雅黑", 12})}));
        // The cells a merged header covers carry its style as well (its fill and borders).
        const QJsonObject styles = wb["styleIds"].toObject();
        for (const QString &covered : merges) {
            const QString topLeft = covered.section(':', 0, 0);
            const QString bottomRight = covered.section(':', 1);
            QVERIFY2(styles.contains(bottomRight), qPrintable(bottomRight));
            QCOMPARE(styles[bottomRight].toInt(), styles[topLeft].toInt());
        }

        for (const QString &w : widths)
            QCOMPARE(wb["widths"][w.section('=', 0, 0)].toDouble(), w.section('=', 1).toDouble());
        const QJsonObject heights = wb["heights"].toObject();
        QCOMPARE(heights["1"].toDouble(), 21.1);
        QCOMPARE(heights["2"].toDouble(), 16.15);
        QCOMPARE(heights["3"].toDouble(), 16.95);
        QCOMPARE(heights["4"].toDouble(), 19.4);

        const QJsonObject page = wb["page"].toObject();
        QCOMPARE(page["paperSize"].toInt(), 9); // A4
        QCOMPARE(page["orientation"].toString(), "portrait");
        QCOMPARE(page["fitToPage"].toBool(), true);
        QCOMPARE(page["fitToWidth"].toInt(), 1);
        QCOMPARE(page["fitToHeight"].toInt(), 0);
        QCOMPARE(page["centredHorizontally"].toBool(), true);
        QCOMPARE(page["titleRows"].toString(), "$1:$4");
        QCOMPARE(page["footer"].toArray(), arr({"第&P页/共&N页", "Times New Roman,Regular", 12}));
    }

    // Row 5 and a later row carry the data styles of the layout.
    void dataStyles_data()
    {
        QTest::addColumn<bool>("history");
        QTest::addColumn<QStringList>("styles"); // column: h v shrink size numFormat
        QTest::newRow("current usage") << false << QStringList{"A:right - 0 10 General",  "B:- center 0 12 General",
                                                               "C:center - 0 12 General", "D:- center 1 12 General",
                                                               "E:center - 0 12 General", "F:left - 1 12 General",
                                                               "G:center - 0 12 General"};
        QTest::newRow("history") << true << QStringList{"A:right - 0 10 General",         "B:left - 0 12 General",
                                                        "C:center - 0 12 yyyy\\-mm\\-dd", "D:center - 0 12 General",
                                                        "E:- center 1 12 General",        "F:center - 0 12 General",
                                                        "G:left - 1 12 General",          "H:center - 0 12 General"};
    }
    void dataStyles()
    {
        QFETCH(bool, history);
        QFETCH(QStringList, styles);
        const TUsageLayout &layout = history ? TechHistoryLayout() : CurrentUsageLayout();
        for (int rows : {0, 3}) {
            QList<QVariantList> data;
            for (int r = 0; r < rows; ++r)
                data << QVariantList{}; // every value empty: the cells keep the style only
            const QJsonObject wb = write(QStringLiteral("styles.xlsx"), layout, data);
            QCOMPARE(wb["maxRow"].toInt(), rows == 0 ? 5 : 4 + rows);
            for (const QString &style : styles) {
                const QStringList p = style.section(':', 1).split(' ');
                for (int row = 5; row <= 4 + std::max(rows, 1); ++row) {
                    const QString ref = style.section(':', 0, 0) + QString::number(row);
                    const QJsonObject c = cell(wb, ref);
                    QVERIFY2(c["h"].toString(QStringLiteral("-")) == p[0], qPrintable(ref));
                    QVERIFY2(c["v"].toString(QStringLiteral("-")) == p[1], qPrintable(ref));
                    QCOMPARE(c["shrink"].toBool(), p[2] == "1");
                    QCOMPARE(c["font"].toArray(), arr({"微软雅黑", p[3].toDouble()}));
                    if (rows == 0 || ref[0] != 'A')
                        QCOMPARE(c["numFormat"].toString(), p[4]);
                    QCOMPARE(c["border"].toArray(), arr({"thin", "thin", "thin", "thin"}));
                    QCOMPARE(c["fill"].toArray()[0].toString(), QString());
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
        QTest::newRow("weight text") << QVariant("12") << int(K::Number) << QVariant(12.0);
        QTest::newRow("digit-only colour") << QVariant("2301") << int(K::Number) << QVariant(2301.0);
        QTest::newRow("negative") << QVariant("-3") << int(K::Number) << QVariant(-3.0);
        QTest::newRow("decimal") << QVariant("12.5") << int(K::Number) << QVariant(12.5);
        QTest::newRow("leading zero keeps the code") << QVariant("007") << int(K::Text) << QVariant("007");
        QTest::newRow("trailing zero keeps the text") << QVariant("1.50") << int(K::Text) << QVariant("1.50");
        QTest::newRow("minus zero") << QVariant("-0") << int(K::Text) << QVariant("-0");
        QTest::newRow("plus sign") << QVariant("+5") << int(K::Text) << QVariant("+5");
        QTest::newRow("exponent") << QVariant("1e5") << int(K::Text) << QVariant("1e5");
        QTest::newRow("16 digits stay exact")
            << QVariant("1234567890123456") << int(K::Text) << QVariant("1234567890123456");
        QTest::newRow("full-width digits") << QVariant("１２") << int(K::Text) << QVariant("１２");
        QTest::newRow("code") << QVariant("A12红") << int(K::Text) << QVariant("A12红");
        QTest::newRow("date text") << QVariant("2023-04-08") << int(K::Date)
                                   << QVariant(QDateTime(QDate(2023, 4, 8), QTime(0, 0)));
        QTest::newRow("no date") << QVariant("2023-02-30") << int(K::Text) << QVariant("2023-02-30");
        QTest::newRow("empty text") << QVariant("") << int(K::Empty) << QVariant();
        QTest::newRow("null") << QVariant() << int(K::Empty) << QVariant();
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
        switch (c.kind) {
        case TUsageCell::Kind::Number: QCOMPARE(c.number, stored.toDouble()); break;
        case TUsageCell::Kind::Text: QCOMPARE(c.text, stored.toString()); break;
        case TUsageCell::Kind::Date:
        case TUsageCell::Kind::DateTime:
            QCOMPARE(QDateTime(c.date, c.time.isValid() ? c.time : QTime(0, 0)), stored.toDateTime());
            break;
        case TUsageCell::Kind::Empty: break;
        }
    }

    void threeRowsCurrentUsage()
    {
        QList<QPair<int, int>> progress;
        const QJsonObject wb = write(QStringLiteral("current.xlsx"), CurrentUsageLayout(),
                                     {
                                         {"C2304001", "双包", "A12", "30", "B05", "28"},
                                         {"2304002", "单包", "2301", "12", QVariant(), QVariant()},
                                         {"C2304003", "单包", QVariant(), QVariant(), QVariant(), QVariant()},
                                     },
                                     &progress);
        QCOMPARE(progress, (QList<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
        QCOMPARE(wb["maxRow"].toInt(), 7);
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(cell(wb, QStringLiteral("A%1").arg(4 + n))["type"].toString(), "n");
            QCOMPARE(cell(wb, QStringLiteral("A%1").arg(4 + n))["value"].toInt(), n);
        }
        QCOMPARE(cell(wb, "B5")["value"].toString(), "C2304001");
        QCOMPARE(cell(wb, "B6")["type"].toString(), "n"); // a batch number of digits only
        QCOMPARE(cell(wb, "B6")["value"].toInt(), 2304002);
        QCOMPARE(cell(wb, "C5")["value"].toString(), "双包");
        QCOMPARE(cell(wb, "D5")["type"].toString(), "s");
        QCOMPARE(cell(wb, "E5")["type"].toString(), "n");
        QCOMPARE(cell(wb, "E5")["value"].toInt(), 30);
        QCOMPARE(cell(wb, "D6")["type"].toString(), "n");
        QCOMPARE(cell(wb, "D6")["value"].toInt(), 2301);
        QCOMPARE(cell(wb, "E6")["value"].toInt(), 12);
        // The single-covered sheet with no tube: empty but bordered cells.
        for (const char *ref : {"D7", "E7", "F7", "G7"}) {
            QCOMPARE(cell(wb, ref)["type"].toString(), "empty");
            QCOMPARE(cell(wb, ref)["border"].toArray(), arr({"thin", "thin", "thin", "thin"}));
        }
    }

    void historyValues()
    {
        const QJsonObject wb =
            write(QStringLiteral("history.xlsx"), TechHistoryLayout(),
                  {
                      {"20230401", QDate(2023, 4, 1), "双包", "A12", uint(30), "A12", uint(30)},
                      {"C2304002", QDate(2023, 4, 2), "单包", "123", uint(12), QVariant(), QVariant()},
                  });
        // A digit-only batch number is a number in the general format, not a date.
        QCOMPARE(cell(wb, "B5")["type"].toString(), "n");
        QCOMPARE(cell(wb, "B5")["value"].toInt(), 20230401);
        QCOMPARE(cell(wb, "B5")["numFormat"].toString(), "General");
        QCOMPARE(cell(wb, "C5")["type"].toString(), "d");
        QCOMPARE(cell(wb, "C5")["value"].toString(), "2023-04-01 00:00:00");
        QCOMPARE(cell(wb, "C5")["numFormat"].toString(), "YYYY-MM-DD");
        QCOMPARE(cell(wb, "F5")["type"].toString(), "n");
        QCOMPARE(cell(wb, "F5")["value"].toInt(), 30);
        QCOMPARE(cell(wb, "E6")["type"].toString(), "n");
        QCOMPARE(cell(wb, "G6")["type"].toString(), "empty");
        QCOMPARE(wb["maxColumn"].toInt(), 8);
    }

    void emptyView()
    {
        QList<QPair<int, int>> progress;
        const QJsonObject wb = write(QStringLiteral("empty.xlsx"), CurrentUsageLayout(), {}, &progress);
        QCOMPARE(progress, (QList<QPair<int, int>>{{0, 0}}));
        QCOMPARE(wb["maxRow"].toInt(), 5);
        QCOMPARE(cell(wb, "A1")["value"].toString(), "包覆工艺单当前纸管信息明细");
        QCOMPARE(cell(wb, "A2")["value"].toString(), "2023-04-08 09:46:56");
        QCOMPARE(cell(wb, "B3")["value"].toString(), "批号");
        for (const char *ref : {"A5", "B5", "G5"}) {
            QCOMPARE(cell(wb, ref)["type"].toString(), "empty");
            QCOMPARE(cell(wb, ref)["border"].toArray(), arr({"thin", "thin", "thin", "thin"}));
        }
    }

    void awkwardTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << "a\"b'c";
        QTest::newRow("markup") << "<b>&amp;</b> & <";
        QTest::newRow("control characters") << QString::fromUtf8("a\x01"
                                                                 "b\x1f"
                                                                 "c\td");
        QTest::newRow("line break") << "a\nb";
        QTest::newRow("emoji") << QString::fromUtf8("纸管😀𠀋");
        QTest::newRow("chinese") << "红色纸管Φ54×170";
        QTest::newRow("escape look-alike") << "_x0041_";
        QTest::newRow("blanks around") << "  A12  ";
    }
    void awkwardTexts()
    {
        QFETCH(QString, text);
        const QJsonObject wb =
            write(QStringLiteral("texts.xlsx"), CurrentUsageLayout(), {{text, "单包", text, "1", text, "2"}});
        for (const char *ref : {"B5", "D5", "F5"}) {
            QCOMPARE(cell(wb, ref)["type"].toString(), "s");
            QCOMPARE(cell(wb, ref)["value"].toString(), text);
        }
    }

    void replacesAnExistingFile()
    {
        const QString target = path(QStringLiteral("replace.xlsx"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
        old.close();
        const QJsonObject wb = write(QStringLiteral("replace.xlsx"), CurrentUsageLayout(), {{"C1", "单包"}});
        QCOMPARE(cell(wb, "B5")["value"].toString(), "C1");
        QCOMPARE(leftovers({"replace.xlsx"}), QStringList());
    }

    // Written through a temporary file, the workbook still gets the mode of a new file: one that
    // replaces a colleague's file in a shared folder stays readable to them.
    void fileModeIsThatOfANewFile_data()
    {
        QTest::addColumn<uint>("umask");
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::addColumn<uint>("expected");
        QTest::newRow("new file") << 022u << -1 << 0644u;
        QTest::newRow("new file, group may write") << 002u << -1 << 0664u;
        QTest::newRow("replaces a private file") << 022u << 0600 << 0644u;
    }
    void fileModeIsThatOfANewFile()
    {
        QFETCH(uint, umask);
        QFETCH(int, existingMode);
        QFETCH(uint, expected);
        const QString target = path(QStringLiteral("共享 工作簿.xlsx"));
        if (existingMode >= 0) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("a colleague's workbook");
            old.close();
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(existingMode)), 0);
        }
        const mode_t before = ::umask(mode_t(umask));
        const auto restore = qScopeGuard([before] { ::umask(before); });
        write(QStringLiteral("共享 工作簿.xlsx"), CurrentUsageLayout(), {{"C1", "单包"}});
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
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
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the user's old workbook");
        }
        TMemoryRows source({{"C1"}, {"C2"}, {"C3"}}, 1);
        try {
            WriteUsageWorkbook(target, CurrentUsageLayout(), kMoment, source);
            QFAIL("no error");
        } catch (const EAppError &e) {
            QCOMPARE(e.message(), QStringLiteral("读取数据失败"));
        }
        QCOMPARE(QFile::exists(target), existing);
        if (existing) {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("the user's old workbook"));
        }
        QCOMPARE(leftovers(existing ? QStringList{"keep.xlsx"} : QStringList{}), QStringList());
        QFile::remove(target);
    }

    void unwritableTargetNamesTheReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a folder of that name") << "folder.xlsx";
        QTest::newRow("missing folder") << "missing/x.xlsx";
    }
    void unwritableTargetNamesTheReason()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("folder.xlsx")));
        TMemoryRows source({{"C1"}});
        try {
            WriteUsageWorkbook(path(name), CurrentUsageLayout(), kMoment, source);
            QFAIL("no error");
        } catch (const EAppError &e) {
            QVERIFY2(
                e.message().startsWith(QStringLiteral("无法保存文件 ") + QDir::toNativeSeparators(path(name)) + ": "),
                qPrintable(e.message()));
            QVERIFY2(e.message().size() > path(name).size() + 10, qPrintable(e.message())); // with a reason
        }
        QVERIFY(QFileInfo(path(QStringLiteral("folder.xlsx"))).isDir());
        QCOMPARE(leftovers({}), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestUsageWorkbook)
#include "tst_usage_workbook.moc"
