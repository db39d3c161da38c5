// The rules of a tube replacement without a database: which sheets of the current-usage view use a
// tube, what a sheet looks like after its tube was replaced, and the result list as rows and text.
#include "tests/model/sheet_columns.h"

#include "model/decimal_integer.h"
#include "model/replacement_results.h"
#include "model/tube_replacement.h"

#include "base/app_error.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QVariant Null;

// A row of the current-usage view: 批号, 单/双包, S colour, S weight, Z colour, Z weight.
QVariantList viewRow(const QString &batch, bool doubleCovered, const QVariant &s, const QVariant &z)
{
    return {batch, doubleCovered ? u"双包"_s : u"单包"_s, s, s.isNull() ? Null : QVariant(u"30"_s),
            z,     z.isNull() ? Null : QVariant(u"30"_s)};
}

// "batch covering twists" of every user, for comparing lists at a glance.
QStringList described(const QList<TSheetUsingTube> &users)
{
    QStringList lines;
    for (const TSheetUsingTube &u : users)
        lines << u"%1 %2 %3"_s.arg(u.batchNum, u.doubleCovered ? u"双包"_s : u"单包"_s, u.twists.text());
    return lines;
}

} // namespace

class TestTubeReplacement : public QObject
{
    Q_OBJECT

private slots:
    void twistsText();
    void usersInView_data();
    void usersInView();
    void noTubeIsNoTubeKind();
    void viewWithoutItsColumns();
    void replaceInSheet_data();
    void replaceInSheet();
    void resultListBeforeARun();
    void replacementRequest_data();
    void replacementRequest();
    void uncarriedParameter();
};

void TestTubeReplacement::twistsText()
{
    QCOMPARE((TTubeTwists{true, true}).text(), u"S+Z"_s);
    QCOMPARE((TTubeTwists{true, false}).text(), u"S"_s);
    QCOMPARE((TTubeTwists{false, true}).text(), u"Z"_s);
    QCOMPARE((TTubeTwists{}).text(), QString());
    QVERIFY(!TTubeTwists{}.any());
}

void TestTubeReplacement::usersInView_data()
{
    QTest::addColumn<QList<QVariantList>>("rows");
    QTest::addColumn<QStringList>("users");

    const QString a = u"A05"_s;
    QTest::newRow("S, Z, both, double, in the view's order")
        << QList<QVariantList>{viewRow(u"B3"_s, false, a, u"/"_s), viewRow(u"B1"_s, false, Null, a),
                               viewRow(u"B2"_s, false, a, a), viewRow(u"B4"_s, true, a, a)}
        << QStringList{u"B3 单包 S"_s, u"B1 单包 Z"_s, u"B2 单包 S+Z"_s, u"B4 双包 S+Z"_s};
    QTest::newRow("other tubes and none")
        << QList<QVariantList>{viewRow(u"B1"_s, false, u"A08"_s, Null), viewRow(u"B2"_s, false, Null, Null),
                               viewRow(u"B3"_s, true, u"/"_s, u"/"_s)}
        << QStringList{};
    // The code is compared as it stands: another case, a colour name after the code or a blank is
    // another colour, as in the catalogue's look-up.
    QTest::newRow("exact text only") << QList<QVariantList>{viewRow(u"B1"_s, false, u"a05"_s, Null),
                                                            viewRow(u"B2"_s, false, u"A05红"_s, Null),
                                                            viewRow(u"B3"_s, false, Null, u"A05 "_s),
                                                            viewRow(u"B4"_s, false, u"A0"_s, Null)}
                                     << QStringList{};
    QTest::newRow("a batch number on two sheets is listed once")
        << QList<QVariantList>{viewRow(u"B1"_s, false, a, Null), viewRow(u"B1"_s, true, a, a),
                               viewRow(u"B2"_s, false, Null, a)}
        << QStringList{u"B1 单包 S"_s, u"B2 单包 Z"_s};
    QTest::newRow("empty view") << QList<QVariantList>{} << QStringList{};
}

void TestTubeReplacement::usersInView()
{
    QFETCH(QList<QVariantList>, rows);
    QFETCH(QStringList, users);
    QCOMPARE(described(SheetsUsingTubeInView(rows, u"A05"_s)), users);
}

// An empty colour or "/" is "no tube", not a kind of tube: no sheet uses it and nothing replaces it.
void TestTubeReplacement::noTubeIsNoTubeKind()
{
    const QList<QVariantList> rows{viewRow(u"B1"_s, false, u""_s, u"/"_s), viewRow(u"B2"_s, true, u"/"_s, u"/"_s)};
    QVERIFY(SheetsUsingTubeInView(rows, QString()).isEmpty());
    QVERIFY(SheetsUsingTubeInView(rows, u"/"_s).isEmpty());
    TCyTechInfo info;
    info.twist1 = u"S"_s;
    info.twist2 = u"Z"_s;
    info.SetTubeColor2(u"/"_s);
    QVERIFY(!ReplaceTubeInSheet(info, QString(), u"A08"_s, 28).any());
    QVERIFY(!ReplaceTubeInSheet(info, u"/"_s, u"A08"_s, 28).any());
    QCOMPARE(info.TubeColor1(), QString());
    QCOMPARE(info.TubeColor2(), u"/"_s);
}

void TestTubeReplacement::viewWithoutItsColumns()
{
    const QList<QVariantList> rows{{u"B1"_s, u"单包"_s}};
    QVERIFY_THROWS_EXCEPTION(EAppError, SheetsUsingTubeInView(rows, u"A05"_s));
}

void TestTubeReplacement::replaceInSheet_data()
{
    addSheetColumns();
    QTest::addColumn<QString>("replaced"); // the twists
    QTest::addColumn<QString>("after");    // colour1/weight1 colour2/weight2

    const QString o = u"A05"_s;
    const QString s = u"S"_s;
    const QString z = u"Z"_s;
    const QString none;
    QTest::newRow("double, both coverings") << true << s << z << o << 30 << o << 30 << u"S+Z"_s << u"A08/28 A08/28"_s;
    QTest::newRow("double, only covering 2 held it")
        << true << s << z << u"B02"_s << 36 << o << 30 << u"S+Z"_s << u"A08/28 A08/28"_s;
    QTest::newRow("double, another tube")
        << true << s << z << u"B02"_s << 36 << u"B02"_s << 36 << u""_s << u"B02/36 B02/36"_s;
    QTest::newRow("S only: Z keeps its tube")
        << false << s << z << o << 30 << u"B02"_s << 36 << u"S"_s << u"A08/28 B02/36"_s;
    QTest::newRow("Z only: covering 1 without tube")
        << false << none << z << u"/"_s << 0 << o << 30 << u"Z"_s << u"//0 A08/28"_s;
    QTest::newRow("S and Z both") << false << s << z << o << 30 << o << 31 << u"S+Z"_s << u"A08/28 A08/28"_s;
    QTest::newRow("both coverings Z") << false << z << z << o << 30 << o << 30 << u"Z"_s << u"A08/28 A08/28"_s;
    // The Z tube of such a sheet is covering 2's; covering 1 follows it only when it is replaced.
    QTest::newRow("both Z, covering 2 another tube")
        << false << z << z << o << 30 << u"B02"_s << 36 << u""_s << u"A05/30 B02/36"_s;
    QTest::newRow("both coverings S") << false << s << s << o << 30 << o << 30 << u"S"_s << u"A08/28 A08/28"_s;
    QTest::newRow("covering without twist is not shown")
        << false << s << none << u"B02"_s << 36 << o << 30 << u""_s << u"B02/36 A05/30"_s;
    QTest::newRow("S tube on a Z covering") << false << z << none << o << 30 << u"/"_s << 0 << u""_s << u"A05/30 //0"_s;
    QTest::newRow("colour with a rest is another colour")
        << false << s << z << u"A05红"_s << 30 << u"A05 "_s << 30 << u""_s << u"A05红/30 A05 /30"_s;
}

void TestTubeReplacement::replaceInSheet()
{
    QFETCH(bool, doubleCovered);
    QFETCH(QString, twist1);
    QFETCH(QString, twist2);
    QFETCH(QString, color1);
    QFETCH(int, weight1);
    QFETCH(QString, color2);
    QFETCH(int, weight2);
    QFETCH(QString, replaced);
    QFETCH(QString, after);

    TCyTechInfo info;
    info.id = 7;
    info.batch_num = u"2401A001"_s;
    info.is_double_covered = doubleCovered;
    info.twist1 = twist1;
    info.twist2 = twist2;
    info.SetTubeColor1(color1);
    info.named_tube_weight1 = weight1;
    info.SetTubeColor2(color2);
    info.named_tube_weight2 = weight2;
    info.weight_ranges = u"100-200"_s;

    const TTubeTwists twists = ReplaceTubeInSheet(info, u"A05"_s, u"A08"_s, 28);
    QCOMPARE(twists.text(), replaced);
    QCOMPARE(u"%1/%2 %3/%4"_s.arg(info.TubeColor1())
                 .arg(info.named_tube_weight1)
                 .arg(info.TubeColor2())
                 .arg(info.named_tube_weight2),
             after);
    // Nothing else of the sheet changes.
    QCOMPARE(info.id, 7);
    QCOMPARE(info.batch_num, u"2401A001"_s);
    QCOMPARE(info.is_double_covered, doubleCovered);
    QCOMPARE(info.twist1, twist1);
    QCOMPARE(info.twist2, twist2);
    QCOMPARE(info.weight_ranges, u"100-200"_s);
}

void TestTubeReplacement::resultListBeforeARun()
{
    TSheetUsingTube single{u"B1"_s, false, {true, false}, u"A05"_s, u"30"_s, Null, Null};
    TSheetUsingTube doubled{u"=B\t2"_s, true, {true, true}, u"A05"_s, u"30"_s, u"A05"_s, u"30"_s};
    const TTubeReplacement replacement(u"A05"_s, u"A08"_s, 28, {single, doubled});
    QCOMPARE(replacement.runnable({1, 0, 1, 5, -1}), (QList<int>{1, 0}));

    TReplacementRows rows(replacement);
    const TUsageLayout layout = rows.layout();
    QCOMPARE(layout.title, u"纸管 A05 替换为 A08 的结果"_s);
    // Row number, the five leading columns, then the S and Z tube groups.
    QCOMPARE(layout.leadingHeaders.size(), 6);
    QCOMPARE(layout.columns.size(), 10);
    QCOMPARE(TReplacementRows::headers().size(), 9);

    QCOMPARE(rows.start(), 2);
    QCOMPARE(rows.value(0), QVariant(u"B1"_s));
    QCOMPARE(rows.value(3), QVariant(u"未处理"_s));
    QVERIFY(rows.value(7).isNull());
    rows.next();
    QCOMPARE(rows.value(1), QVariant(u"双包"_s));
    QCOMPARE(rows.value(2), QVariant(u"S+Z"_s));
    rows.next();
    QVERIFY(rows.atEnd());

    QCOMPARE(rows.text(),
             QStringLiteral("批号\t单/双包\t捻向\t结果\t原因\tS捻纸管颜色\tS捻纸管克重\tZ捻纸管颜色\tZ捻纸管克重\n"
                            "B1\t单包\tS\t未处理\t\tA05\t30\t\t\n"
                            "'=B 2\t双包\tS+Z\t未处理\t\tA05\t30\tA05\t30\n"));
}

// The request of a replaced sheet: the replaced coverings carry the new tube; every other value
// goes back as the sheet held it, also a weight that the record reads as none.
void TestTubeReplacement::replacementRequest_data()
{
    QTest::addColumn<bool>("doubleCovered");
    QTest::addColumn<QString>("twist1");
    QTest::addColumn<QString>("twist2");
    QTest::addColumn<QString>("read"); // p29|p320|p299|p321|p319 as the sheet holds them
    QTest::addColumn<QString>("sent");

    QTest::newRow("S replaced, covering 2 at 36.5")
        << false << u"S"_s << QString() << u"A05|30|B02|36.5|100-200"_s << u"A08|28|B02|36.5|100-200"_s;
    QTest::newRow("S replaced, Z in use at 36g")
        << false << u"S"_s << u"Z"_s << u"A05|30|B02|36g|"_s << u"A08|28|B02|36g|"_s;
    QTest::newRow("Z replaced, covering 1 at 0")
        << false << QString() << u"Z"_s << u"/|0|A05|30|"_s << u"/|0|A08|28|"_s;
    QTest::newRow("double: odd weights of the replaced tube go")
        << true << u"S"_s << u"Z"_s << u"A05|30.5|A05| 30|0-9"_s << u"A08|28|A08|28|0-9"_s;
    QTest::newRow("a covering that holds the new tube already keeps its text")
        << false << u"Z"_s << u"Z"_s << u"A08|028|A05|30|"_s << u"A08|028|A08|28|"_s;
    QTest::newRow("the new tube at another weight gets the catalogue's")
        << false << u"Z"_s << u"Z"_s << u"A08|27|A05|30|"_s << u"A08|28|A08|28|"_s;
}

void TestTubeReplacement::replacementRequest()
{
    QFETCH(bool, doubleCovered);
    QFETCH(QString, twist1);
    QFETCH(QString, twist2);
    QFETCH(QString, read);
    QFETCH(QString, sent);

    const QStringList r = read.split(u'|');
    TCyTechInfo info;
    info.is_double_covered = doubleCovered;
    info.twist1 = twist1;
    info.twist2 = twist2;
    // As the record reads a sheet: the weights as numbers, the texts as they stand.
    info.SetTubeColor1(r[0]);
    info.named_tube_weight1 = parseDecimalInteger(r[1]).value_or(0);
    info.SetTubeColor2(r[2]);
    info.named_tube_weight2 = parseDecimalInteger(r[3]).value_or(0);
    info.weight_ranges = r[4];
    info.erpParams = {r[0], r[1], r[2], r[3], r[4]};

    QVERIFY(ReplaceTubeInSheet(info, u"A05"_s, u"A08"_s, 28).any());
    const TTechParams params = ReplacementRequest(info);
    QCOMPARE(QStringList({params.p29, params.p320, params.p299, params.p321, params.p319}).join(u'|'), sent);
}

// The request carries UTF-8: a text that is no valid Unicode would reach the ERP changed.
void TestTubeReplacement::uncarriedParameter()
{
    TTechParams params{u"A08"_s, u"28"_s, u"B02红"_s, u" 36.5g"_s, u"100-200"_s};
    QCOMPARE(UncarriedParameter(params), QString());
    params.p321 = u"36"_s + QChar(char16_t(0xD800));
    QCOMPARE(UncarriedParameter(params), u"p321"_s);
    params.p29 = QString(QChar(char16_t(0xDC00))) + u"A"_s;
    QCOMPARE(UncarriedParameter(params), u"p29"_s);
}

QTEST_GUILESS_MAIN(TestTubeReplacement)
#include "tst_tube_replacement.moc"
