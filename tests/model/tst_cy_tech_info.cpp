/*
 * Checks TCyTechInfo in memory, without a database. Rows built by makeRecord go straight into
 * readRecord, or come from a lambda that takes the place of the query in loadByCyNoWith; the
 * resulting fields, SQL texts, bound values and request queries are then compared with fixed
 * expectations. Table-driven cases come in pairs: a _data slot declares the columns and adds the
 * rows, and the slot without that ending runs once per row and fetches the values by column name.
 * The test class has no data members, so no slot depends on what another one left behind.
 */
#include "tests/model/sheet_columns.h"

#include "model/cy_tech_info.h"

#include "base/app_error.h"

#include <QSqlField>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Null, but with a type. makeRecord takes the field type from the value's metaType, so a default
// QVariant, which has no type, would not describe a NULL text column.
const QVariant nullText = QVariant(QMetaType::fromType<QString>());
const QVariant nullNumber = QVariant(QMetaType::fromType<qlonglong>());

// A row as the record query gives it, with every column filled; overrides replace single columns.
QSqlRecord makeRecord(const QVariantMap &overrides = {}, const QString &without = {})
{
    // The order is that of the SELECT list in recordQueryText. An override whose key matches no
    // name here is ignored without a message, so a misspelt key leaves the default value in place.
    const QList<std::pair<QString, QVariant>> columns = {
        {u"id"_s, 41},
        {u"batch_num"_s, u"C230401"_s},
        {u"spec"_s, u"20D/40F"_s},
        {u"is_double_covered"_s, qlonglong(0)},
        {u"twist1"_s, u"S"_s},
        {u"mt1"_s, u"氨纶"_s},
        {u"ma1"_s, u"普通"_s},
        {u"tube_color1"_s, u"A12红"_s},
        {u"named_tube_weight1"_s, u"150"_s},
        {u"twist2"_s, u"Z"_s},
        {u"mt2"_s, u"锦纶"_s},
        {u"ma2"_s, u"半光"_s},
        {u"tube_color2"_s, u"B7"_s},
        {u"named_tube_weight2"_s, u"160"_s},
        {u"is_hpw"_s, qlonglong(1)},
        {u"weight_ranges"_s, u"100-200,201-300"_s},
    };
    QSqlRecord record;
    for (const auto &[name, value] : columns) {
        if (name == without)
            continue;
        // contains is asked first, because value() on a missing key gives an invalid QVariant and
        // would wipe out the default. An override may also change the column's type, such as the
        // text "1" for an integer flag.
        const QVariant v = overrides.contains(name) ? overrides.value(name) : value;
        QSqlField field(name, v.metaType());
        field.setValue(v);
        record.append(field);
    }
    return record;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// itself; it fills the table for the slot of the same name without that ending.
class TestCyTechInfo : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void readsEveryColumn();
    void nullTextsReadEmpty();
    void flags_data();
    void flags();
    void weights_data();
    void weights();
    void missingColumnThrows();
    void tubeColors_data();
    void tubeColors();
    void nylonAttr_data();
    void nylonAttr();
    void loadCache();
    void loadNotFound();
    void loadFailureKeepsRecord();
    void recordQueryText();
    void listStatements();
    void tubeUsageStatement();
    void tubeUsageParams_data();
    void tubeUsageParams();
    void updateRequest_data();
    void updateRequest();
};

void TestCyTechInfo::startsEmpty()
{
    const TCyTechInfo info;
    QCOMPARE(info.id, 0);
    QVERIFY(!info.found);
    QVERIFY(!info.is_double_covered);
    QVERIFY(!info.is_hpw);
    QCOMPARE(info.named_tube_weight1, 0);
    QCOMPARE(info.named_tube_weight2, 0);
    QVERIFY(info.batch_num.isEmpty() && info.spec.isEmpty() && info.weight_ranges.isEmpty());
    QVERIFY(info.TubeColor1().isEmpty() && info.TubeColor2().isEmpty());
}

// Columns of the same kind hold different values in the default row, 150 and 160 for the weights
// or 0 and 1 for the flags, so two swapped columns show up as a mismatch.
void TestCyTechInfo::readsEveryColumn()
{
    TCyTechInfo info;
    info.readRecord(makeRecord());
    QCOMPARE(info.id, 41);
    QVERIFY(info.found);
    QCOMPARE(info.batch_num, QStringLiteral("C230401"));
    QCOMPARE(info.spec, QStringLiteral("20D/40F"));
    QCOMPARE(info.is_double_covered, false);
    QCOMPARE(info.twist1, QStringLiteral("S"));
    QCOMPARE(info.mt1, QStringLiteral("氨纶"));
    QCOMPARE(info.ma1, QStringLiteral("普通"));
    // Reading splits the colour: the leading ASCII letters and digits become the code, the
    // remainder the rest. "A12红" gives "A12" and "红", while "B7" is code throughout and leaves an
    // empty rest.
    QCOMPARE(info.tube_color1_code, QStringLiteral("A12"));
    QCOMPARE(info.tube_color1_rest, QStringLiteral("红"));
    QCOMPARE(info.named_tube_weight1, 150);
    QCOMPARE(info.twist2, QStringLiteral("Z"));
    QCOMPARE(info.mt2, QStringLiteral("锦纶"));
    QCOMPARE(info.ma2, QStringLiteral("半光"));
    QCOMPARE(info.tube_color2_code, QStringLiteral("B7"));
    QCOMPARE(info.tube_color2_rest, QString());
    QCOMPARE(info.named_tube_weight2, 160);
    QCOMPARE(info.is_hpw, true);
    QCOMPARE(info.weight_ranges, QStringLiteral("100-200,201-300"));
}

void TestCyTechInfo::nullTextsReadEmpty()
{
    TCyTechInfo info;
    // Old values go in first, so that a NULL column which is skipped instead of overwriting its
    // field makes the test fail.
    info.spec = QStringLiteral("old");
    info.SetTubeColor1(QStringLiteral("OLD"));
    QVariantMap nulls;
    for (const char *name :
         {"spec", "twist1", "mt1", "ma1", "tube_color1", "twist2", "mt2", "ma2", "tube_color2", "weight_ranges"})
        nulls.insert(QString::fromLatin1(name), nullText);
    // A null id reads as 0, yet found is true afterwards: it tells that a row was read and does
    // not depend on the id.
    nulls.insert(u"id"_s, QVariant(QMetaType::fromType<int>()));
    info.readRecord(makeRecord(nulls));
    QCOMPARE(info.id, 0);
    for (const QString &text : {info.spec, info.twist1, info.mt1, info.ma1, info.TubeColor1(), info.twist2, info.mt2,
                                info.ma2, info.TubeColor2(), info.weight_ranges})
        QVERIFY2(text.isEmpty(), qPrintable(text));
    QVERIFY(info.found);
}

// A flag can arrive as a number, as text or as a null of either type. The row with 2 pins that a
// flag is not simply compared with 1; null counts as false and is no error.
void TestCyTechInfo::flags_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");

    QTest::newRow("1") << QVariant(qlonglong(1)) << true;
    QTest::newRow("0") << QVariant(qlonglong(0)) << false;
    QTest::newRow("NULL") << nullNumber << false;
    QTest::newRow("2") << QVariant(qlonglong(2)) << true;
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true;
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << false;
    QTest::newRow("null text") << nullText << false;
}

// Both flags go through the same table, one at a time with the other held at 0, so a true value
// that lands in the wrong flag fails both comparisons.
void TestCyTechInfo::flags()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);

    TCyTechInfo info;
    info.readRecord(makeRecord({{u"is_double_covered"_s, value}, {u"is_hpw"_s, qlonglong(0)}}));
    QCOMPARE(info.is_double_covered, expected);
    QCOMPARE(info.is_hpw, false);

    TCyTechInfo hpw;
    hpw.readRecord(makeRecord({{u"is_hpw"_s, value}, {u"is_double_covered"_s, qlonglong(0)}}));
    QCOMPARE(hpw.is_hpw, expected);
    QCOMPARE(hpw.is_double_covered, false);
}

// A weight text must be a plain integer in ASCII digits within the range of int. Otherwise the
// result is 0 and not a partial number, so "15g" does not become 15. A minus and leading zeros are
// accepted; a plus sign, blanks and full-width digits are not.
void TestCyTechInfo::weights_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("150") << QVariant(QStringLiteral("150")) << 150;
    QTest::newRow("empty") << QVariant(QStringLiteral("")) << 0;
    QTest::newRow("NULL") << nullText << 0;
    QTest::newRow("15.5") << QVariant(QStringLiteral("15.5")) << 0;
    QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 0;
    QTest::newRow("digits then text") << QVariant(QStringLiteral("15g")) << 0;
    QTest::newRow("plus sign") << QVariant(QStringLiteral("+15")) << 0;
    QTest::newRow("leading blank") << QVariant(QStringLiteral(" 15")) << 0;
    QTest::newRow("trailing blank") << QVariant(QStringLiteral("15 ")) << 0;
    QTest::newRow("leading zero") << QVariant(QStringLiteral("015")) << 15;
    QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << -5;
    QTest::newRow("minus only") << QVariant(QStringLiteral("-")) << 0;
    QTest::newRow("full-width digits") << QVariant(QStringLiteral("１５")) << 0;
    // Both limits of int are still read exactly, while 2147483648, one above the largest, gives 0
    // instead of wrapping round to a negative number.
    QTest::newRow("largest") << QVariant(QStringLiteral("2147483647")) << 2147483647;
    QTest::newRow("smallest") << QVariant(QStringLiteral("-2147483648")) << int(-2147483648LL);
    QTest::newRow("too large") << QVariant(QStringLiteral("2147483648")) << 0;
    QTest::newRow("far too large") << QVariant(QStringLiteral("99999999999999999999")) << 0;
    QTest::newRow("numeric column") << QVariant(qlonglong(20)) << 20;
}

void TestCyTechInfo::weights()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);

    TCyTechInfo info;
    info.readRecord(makeRecord({{u"named_tube_weight1"_s, value}, {u"named_tube_weight2"_s, nullText}}));
    QCOMPARE(info.named_tube_weight1, expected);
    QCOMPARE(info.named_tube_weight2, 0);

    TCyTechInfo second;
    second.readRecord(makeRecord({{u"named_tube_weight2"_s, value}, {u"named_tube_weight1"_s, nullText}}));
    QCOMPARE(second.named_tube_weight2, expected);
    QCOMPARE(second.named_tube_weight1, 0);

    // The text itself is kept as read, so that an update that leaves the weight alone sends it back.
    const QString text = value.isNull() ? QString() : value.toString();
    // p320 and p321 are the parameter keys behind the two weights, as the query in recordQueryText
    // shows. For "15.5" the number field is 0, but erpParams still holds "15.5".
    QCOMPARE(info.erpParams.p320, text);
    QCOMPARE(second.erpParams.p321, text);
    // The values stand in the order colour 1, weight 1, colour 2, weight 2, weight ranges. The
    // extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    QCOMPARE(info.erpParams, (TTechParams{u"A12红"_s, text, u"B7"_s, QString(), u"100-200,201-300"_s}));
}

void TestCyTechInfo::missingColumnThrows()
{
    TCyTechInfo info;
    info.readRecord(makeRecord());
    const TCyTechInfo before = info;
    // Reading is all or nothing. The missing is_hpw stands far behind batch_num in the row, so a
    // reader that assigned fields as it went would already have stored OTHER by the time it
    // noticed the gap.
    QVERIFY_THROWS_EXCEPTION(EAppError, info.readRecord(makeRecord({{u"batch_num"_s, u"OTHER"_s}}, u"is_hpw"_s)));
    QCOMPARE(info.batch_num, before.batch_num);
    QCOMPARE(info.is_hpw, before.is_hpw);
}

// The code ends at the first character that is not an ASCII letter or digit, and the rest runs
// from there to the end. It is not searched for more code, so "红A1" has an empty code and stays
// whole in the rest.
void TestCyTechInfo::tubeColors_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("rest");

    QTest::newRow("code then chinese") << QStringLiteral("A12红") << QStringLiteral("A12") << QStringLiteral("红");
    QTest::newRow("chinese first") << QStringLiteral("红A1") << QString() << QStringLiteral("红A1");
    QTest::newRow("no tube") << QStringLiteral("/") << QString() << QStringLiteral("/");
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("all code") << QStringLiteral("azAZ09") << QStringLiteral("azAZ09") << QString();
    QTest::newRow("hyphen ends code") << QStringLiteral("B-2") << QStringLiteral("B") << QStringLiteral("-2");
    QTest::newRow("blank ends code") << QStringLiteral("C3 x") << QStringLiteral("C3") << QStringLiteral(" x");
    // This is a full-width A, a letter in Unicode but not in ASCII, so the code is empty. The é in
    // the next row ends the code for the same reason.
    QTest::newRow("full-width letter") << QStringLiteral("Ａ1") << QString() << QStringLiteral("Ａ1");
    QTest::newRow("accented letter") << QStringLiteral("Aé") << QStringLiteral("A") << QStringLiteral("é");
}

void TestCyTechInfo::tubeColors()
{
    QFETCH(QString, color);
    QFETCH(QString, code);
    QFETCH(QString, rest);

    TCyTechInfo info;
    // Both colours start with an old code and an old rest, so a setter that renews just one half
    // leaves "OLD" or "旧" behind. The second colour must also stay old while the first is set.
    info.SetTubeColor1(QStringLiteral("OLD旧"));
    info.SetTubeColor2(QStringLiteral("OLD旧"));
    info.SetTubeColor1(color);
    QCOMPARE(info.tube_color1_code, code);
    QCOMPARE(info.tube_color1_rest, rest);
    QCOMPARE(info.TubeColor1(), color);
    QCOMPARE(info.TubeColor2(), QStringLiteral("OLD旧"));

    info.SetTubeColor2(color);
    QCOMPARE(info.tube_color2_code, code);
    QCOMPARE(info.tube_color2_rest, rest);
    QCOMPARE(info.TubeColor2(), color);

    // readRecord has to split the colours by the same rule as the setters.
    TCyTechInfo read;
    read.readRecord(makeRecord({{u"tube_color1"_s, color}, {u"tube_color2"_s, color}}));
    QCOMPARE(read.tube_color1_code, code);
    QCOMPARE(read.tube_color2_rest, rest);
}

// The result is type and property of one covering, joined without a separator. Type 1 decides: if
// it is empty, covering 2 is used as a pair and ma1 is dropped, so "普通" does not appear in the
// result of the third row.
void TestCyTechInfo::nylonAttr_data()
{
    QTest::addColumn<QString>("mt1");
    QTest::addColumn<QString>("ma1");
    QTest::addColumn<QString>("mt2");
    QTest::addColumn<QString>("ma2");
    QTest::addColumn<QString>("expected");

    QTest::newRow("covering 1") << "氨纶"
                                << "普通"
                                << "锦纶"
                                << "半光"
                                << "氨纶普通";
    QTest::newRow("covering 1 without property") << "氨纶"
                                                 << ""
                                                 << "锦纶"
                                                 << "半光"
                                                 << "氨纶";
    QTest::newRow("no type 1 uses covering 2") << ""
                                               << "普通"
                                               << "锦纶"
                                               << "半光"
                                               << "锦纶半光";
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << ""
                             << "";
}

void TestCyTechInfo::nylonAttr()
{
    QFETCH(QString, mt1);
    QFETCH(QString, ma1);
    QFETCH(QString, mt2);
    QFETCH(QString, ma2);
    QFETCH(QString, expected);

    TCyTechInfo info;
    info.mt1 = mt1;
    info.ma1 = ma1;
    info.mt2 = mt2;
    info.ma2 = ma2;
    QCOMPARE(info.NylonAttr(), expected);
}

void TestCyTechInfo::loadCache()
{
    TCyTechInfo info;
    QStringList fetched;
    // Logs the batch numbers asked for, so the length of fetched tells how often loadByCyNoWith
    // really read. The row carries the requested number, as a row selected by batch_num would.
    const auto fetch = [&fetched](const QString &cyNo) -> std::optional<QSqlRecord> {
        fetched << cyNo;
        return makeRecord({{u"batch_num"_s, cyNo}});
    };

    QVERIFY(info.loadByCyNoWith(QStringLiteral("C1"), fetch));
    QVERIFY(info.found);
    QCOMPARE(info.batch_num, QStringLiteral("C1"));

    // In-memory changes survive re-selecting the same batch.
    info.SetTubeColor1(QStringLiteral("NEW"));
    QVERIFY(info.loadByCyNoWith(QStringLiteral("C1"), fetch));
    QCOMPARE(fetched, QStringList{QStringLiteral("C1")});
    QCOMPARE(info.TubeColor1(), QStringLiteral("NEW"));

    QVERIFY(info.loadByCyNoWith(QStringLiteral("c1"), fetch)); // letter case counts
    // The record remembers one batch, the last one read. Loading c1 replaced C1, so going back to
    // C1 is a third read, and the colour NEW set in memory gives way to A12红 from the row.
    QVERIFY(info.loadByCyNoWith(QStringLiteral("C1"), fetch));
    QCOMPARE(fetched, (QStringList{u"C1"_s, u"c1"_s, u"C1"_s}));
    QCOMPARE(info.TubeColor1(), QStringLiteral("A12红"));

    // Clearing found forces the next load to read again.
    info.found = false;
    QVERIFY(info.loadByCyNoWith(QStringLiteral("C1"), fetch));
    QCOMPARE(fetched.size(), 4);

    // The batch number goes to the query exactly as given.
    const QString odd = QStringLiteral("C'1\\\"x");
    // The number holds a single quote, a backslash and a double quote, which an escaping step
    // would alter. It has to arrive unchanged, because the query binds it as :batch_num.
    QVERIFY(info.loadByCyNoWith(odd, fetch));
    QCOMPARE(fetched.last(), odd);
}

void TestCyTechInfo::loadNotFound()
{
    TCyTechInfo info;
    info.readRecord(makeRecord());
    const auto none = [](const QString &) -> std::optional<QSqlRecord> { return std::nullopt; };

    QVERIFY(!info.loadByCyNoWith(QStringLiteral("NOPE"), none));
    QVERIFY(!info.found);
    // id and batch_num are cleared along with found, so the object no longer passes for the batch
    // it held before. Callers must look at found first, since a field such as spec still describes
    // the old sheet.
    QCOMPARE(info.id, 0);
    QCOMPARE(info.batch_num, QString());
    QCOMPARE(info.spec, QStringLiteral("20D/40F")); // the rest keeps its old value

    // Not found is not cached: the next load of an empty batch number reads again.
    int calls = 0;
    const auto counting = [&calls](const QString &) -> std::optional<QSqlRecord> {
        ++calls;
        return std::nullopt;
    };
    // batch_num is empty after the miss and so equals the number asked for here. Comparing batch
    // numbers alone would report a hit; found has to count as well.
    QVERIFY(!info.loadByCyNoWith(QString(), counting));
    QCOMPARE(calls, 1);
}

// An exception from the query reaches the caller and leaves the record as it was, unlike a miss,
// which clears found, id and batch_num. The fields may therefore be touched only after the fetch
// has returned.
void TestCyTechInfo::loadFailureKeepsRecord()
{
    TCyTechInfo info;
    info.readRecord(makeRecord());
    const auto failing = [](const QString &) -> std::optional<QSqlRecord> {
        throw EAppError(QStringLiteral("Lost connection to MySQL server"));
    };
    QVERIFY_THROWS_EXCEPTION(EAppError, info.loadByCyNoWith(QStringLiteral("OTHER"), failing));
    QVERIFY(info.found);
    QCOMPARE(info.batch_num, QStringLiteral("C230401"));
    QCOMPARE(info.id, 41);
}

void TestCyTechInfo::recordQueryText()
{
    // The column names are those makeRecord uses, so the two have to change together. ELT picks by
    // position: 1 gives S, 2 gives Z and other numbers give NULL, which reads as an empty twist.
    // is_hpw is true when p34 ends in "+3".
    const QString expected =
        QStringLiteral("SELECT t.id, t.batch_num, t.spec\n"
                       "\t, fnJsonValue(t.parameters_json, 'p302') <> 0 AS is_double_covered\n"
                       "\t, ELT(fnJsonValue(t.parameters_json, 'p294'), 'S', 'Z') AS twist1\n"
                       "\t, fnConfigStr('原料类型', fnJsonValue(t.parameters_json, 'p303')) AS mt1\n"
                       "\t, fnConfigStr('原料特性', fnJsonValue(t.parameters_json, 'p304')) AS ma1\n"
                       "\t, fnJsonValue(t.parameters_json, 'p29') AS tube_color1\n"
                       "\t, fnJsonValue(t.parameters_json, 'p320') AS named_tube_weight1\n"
                       "\t, ELT(fnJsonValue(t.parameters_json, 'p300'), 'S', 'Z') AS twist2\n"
                       "\t, fnConfigStr('原料类型', fnJsonValue(t.parameters_json, 'p305')) AS mt2\n"
                       "\t, fnConfigStr('原料特性', fnJsonValue(t.parameters_json, 'p306')) AS ma2\n"
                       "\t, fnJsonValue(t.parameters_json, 'p299') AS tube_color2\n"
                       "\t, fnJsonValue(t.parameters_json, 'p321') AS named_tube_weight2\n"
                       "\t, RIGHT(fnJsonValue(t.parameters_json, 'p34'), 2)='+3' AS is_hpw\n"
                       "\t, fnJsonValue(t.parameters_json, 'p319') AS weight_ranges\n"
                       "FROM ct_technology t\n"
                       "WHERE t.batch_num = :batch_num");
    QCOMPARE(TCyTechInfo::recordQueryText(), expected);
}

void TestCyTechInfo::listStatements()
{
    // The latest plan is the one with the greatest id, whatever its date. DISTINCT folds a sheet
    // that stands on several of its lines into one entry.
    QCOMPARE(TCyTechInfo::latestPlanCyNosSql(),
             QStringLiteral("SELECT DISTINCT T.batch_num FROM ct_plan_detail D\n"
                            "JOIN ct_technology T ON T.id=D.plan_action_technology_id\n"
                            "WHERE D.plan_id = (SELECT max(id) FROM ct_plan P)\n"
                            "ORDER BY T.batch_num"));
    QCOMPARE(TCyTechInfo::todayPlanCyNosSql(),
             QStringLiteral("SELECT DISTINCT T.batch_num FROM ct_technology T\n"
                            "JOIN ct_plan_detail D ON D.plan_action_technology_id=T.id\n"
                            "JOIN ct_plan P ON P.id=D.plan_id\n"
                            "WHERE P.date_time=CURDATE()\n"
                            "ORDER BY T.batch_num"));
    QCOMPARE(TCyTechInfo::tomorrowPlanCyNosSql(),
             QStringLiteral("SELECT DISTINCT T.batch_num FROM ct_technology T\n"
                            "JOIN ct_plan_detail D ON D.plan_action_technology_id=T.id\n"
                            "JOIN ct_plan P ON P.id=D.plan_id\n"
                            "WHERE P.date_time=CURDATE() + INTERVAL 1 DAY\n"
                            "ORDER BY T.batch_num"));
    QCOMPARE(TCyTechInfo::allCyNosSql(), QStringLiteral("SELECT batch_num FROM ct_technology ORDER BY batch_num"));
}

// REPLACE removes a row with the same unique key before it inserts, so saving again on the same
// day does not add a second row. The server supplies apply_date and rec_time, which is why
// tubeUsageParams has six values for eight columns.
void TestCyTechInfo::tubeUsageStatement()
{
    QCOMPARE(TCyTechInfo::tubeUsageStatementText(),
             QStringLiteral("REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, pt_code_s, "
                            "pt_weight_s, pt_code_z, pt_weight_z, rec_time)\n"
                            "VALUES(:cy_no, CURDATE(), :double_covered, :pt_code_s, :pt_weight_s, :pt_code_z, "
                            ":pt_weight_z, NOW())"));
}

// The usage row has a place for an S tube and one for a Z tube. A double-covered sheet fills both
// whatever its twists; otherwise the twist of a covering picks the place, and a place that no
// covering picks is NULL in code and weight.
void TestCyTechInfo::tubeUsageParams_data()
{
    addSheetColumns();
    // Expected values; an invalid QVariant stands for NULL.
    QTest::addColumn<QVariant>("codeS");
    QTest::addColumn<QVariant>("weightS");
    QTest::addColumn<QVariant>("codeZ");
    QTest::addColumn<QVariant>("weightZ");

    QTest::newRow("double-covered") << true << ""
                                    << ""
                                    << "C" << 20 << "C" << 20 << QVariant(u"C"_s) << QVariant(20) << QVariant(u"C"_s)
                                    << QVariant(20);
    QTest::newRow("double-covered, twists ignored")
        << true << "Z"
        << "S"
        << "C" << 20 << "C" << 20 << QVariant(u"C"_s) << QVariant(20) << QVariant(u"C"_s) << QVariant(20);
    QTest::newRow("S only") << false << "S"
                            << ""
                            << "A12红" << 150 << "/" << 0 << QVariant(u"A12红"_s) << QVariant(150) << QVariant()
                            << QVariant();
    // Two coverings with the same twist and tube fill one place once: the weight stays 30 and is
    // not added up to 60.
    QTest::newRow("both Z") << false << "Z"
                            << "Z"
                            << "Z9" << 30 << "Z9" << 30 << QVariant() << QVariant() << QVariant(u"Z9"_s)
                            << QVariant(30);
    QTest::newRow("S and Z") << false << "S"
                             << "Z"
                             << "S1" << 11 << "Z2" << 22 << QVariant(u"S1"_s) << QVariant(11) << QVariant(u"Z2"_s)
                             << QVariant(22);
    // A weight of 0 is stored as NULL, but the code is written as it stands: "/" and even the
    // empty text are values here, not NULL.
    QTest::newRow("weight 0 is NULL") << false << "S"
                                      << "Z"
                                      << "/" << 0 << "" << 0 << QVariant(u"/"_s) << QVariant() << QVariant(u""_s)
                                      << QVariant();
    QTest::newRow("covering 2 twisted S")
        << false << "S"
        << "S"
        << "S1" << 11 << "S1" << 11 << QVariant(u"S1"_s) << QVariant(11) << QVariant() << QVariant();
    // Zero turns into NULL, a negative weight does not. The update request differs: it sends an
    // empty value for both.
    QTest::newRow("negative weight kept")
        << false << "S"
        << ""
        << "S1" << -3 << "/" << 0 << QVariant(u"S1"_s) << QVariant(-3) << QVariant() << QVariant();
}

void TestCyTechInfo::tubeUsageParams()
{
    QFETCH(bool, doubleCovered);
    QFETCH(QString, twist1);
    QFETCH(QString, twist2);
    QFETCH(QString, color1);
    QFETCH(int, weight1);
    QFETCH(QString, color2);
    QFETCH(int, weight2);
    QFETCH(QVariant, codeS);
    QFETCH(QVariant, weightS);
    QFETCH(QVariant, codeZ);
    QFETCH(QVariant, weightZ);

    TCyTechInfo info;
    info.batch_num = QStringLiteral("C230401");
    info.is_double_covered = doubleCovered;
    info.twist1 = twist1;
    info.twist2 = twist2;
    info.SetTubeColor1(color1);
    info.named_tube_weight1 = weight1;
    info.SetTubeColor2(color2);
    info.named_tube_weight2 = weight2;

    const QVariantMap params = info.tubeUsageParams();
    // QVariantMap sorts its keys, so the expected list is alphabetical and not in the order of the
    // statement. Comparing the whole list catches a placeholder that is missing as well as one too
    // many.
    QCOMPARE(params.keys(), (QStringList{u":cy_no"_s, u":double_covered"_s, u":pt_code_s"_s, u":pt_code_z"_s,
                                         u":pt_weight_s"_s, u":pt_weight_z"_s}));
    QCOMPARE(params.value(u":cy_no"_s), QVariant(QStringLiteral("C230401")));
    QCOMPARE(params.value(u":double_covered"_s).toInt(), doubleCovered ? 1 : 0);

    // NULLs are typed so that the driver binds them as the column's kind.
    const auto check = [&params](const char *key, const QVariant &expected, QMetaType type) {
        const QVariant actual = params.value(QString::fromLatin1(key));
        // Has to come before the null check: for an unknown key value() returns an invalid
        // QVariant, which is null too, and a missing parameter would pass for a NULL.
        QCOMPARE(actual.metaType(), type);
        if (expected.isValid()) {
            QVERIFY2(!actual.isNull(), key);
            QCOMPARE(actual, expected);
        } else {
            QVERIFY2(actual.isNull(), key);
        }
    };
    check(":pt_code_s", codeS, QMetaType::fromType<QString>());
    check(":pt_weight_s", weightS, QMetaType::fromType<int>());
    check(":pt_code_z", codeZ, QMetaType::fromType<QString>());
    check(":pt_weight_z", weightZ, QMetaType::fromType<int>());
}

// The keys follow tech_id in a fixed order, and one without a value is sent empty rather than left
// out.
void TestCyTechInfo::updateRequest_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("color1");
    QTest::addColumn<int>("weight1");
    QTest::addColumn<QString>("color2");
    QTest::addColumn<int>("weight2");
    QTest::addColumn<QString>("ranges");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("double-covered C/20") << 7 << "C" << 20 << "C" << 20 << "100-200,201-300"
                                         << QByteArray("?tech_id=7&p29=C&p320=20&p299=C&p321=20&p319=100-200,201-300");
    // 红 is sent as its three UTF-8 bytes E7 BA A2, each percent-encoded, and "/" becomes %2F. The
    // weight 0 of covering 2 leaves p321 empty.
    QTest::newRow("single S, no covering 2") << 8 << "A12红" << 150 << "/" << 0 << ""
                                             << QByteArray("?tech_id=8&p29=A12%E7%BA%A2&p320=150&p299=%2F&p321=&p319=");
    QTest::newRow("weight 0 sends nothing")
        << 9 << "/" << 0 << "Z9" << 35 << "" << QByteArray("?tech_id=9&p29=%2F&p320=&p299=Z9&p321=35&p319=");
    QTest::newRow("empty colour") << 10 << "" << 0 << "" << 0 << ""
                                  << QByteArray("?tech_id=10&p29=&p320=&p299=&p321=&p319=");
    QTest::newRow("negative weight sends nothing")
        << 11 << "S1" << -4 << "S1" << -4 << "" << QByteArray("?tech_id=11&p29=S1&p320=&p299=S1&p321=&p319=");
    // A bare & would end the value and start another parameter, here a second p29 holding B. As
    // %26 and %3D the characters stay part of the colour, and the blank is sent as %20, not as a
    // plus sign.
    QTest::newRow("reserved characters in a colour") << 12 << "A&p29=B" << 1 << "C D" << 2 << "0-10"
                                                     << QByteArray("?tech_id=12&p29=A%26p29%3DB&p320=1&p299=C%20D"
                                                                   "&p321=2&p319=0-10");
}

void TestCyTechInfo::updateRequest()
{
    QFETCH(int, id);
    QFETCH(QString, color1);
    QFETCH(int, weight1);
    QFETCH(QString, color2);
    QFETCH(int, weight2);
    QFETCH(QString, ranges);
    QFETCH(QByteArray, expected);

    // Filled by hand and not from a row, so erpParams holds no texts that were read and the
    // weights in the request come from the number fields.
    TCyTechInfo info;
    info.id = id;
    info.SetTubeColor1(color1);
    info.named_tube_weight1 = weight1;
    info.SetTubeColor2(color2);
    info.named_tube_weight2 = weight2;
    info.weight_ranges = ranges;
    QCOMPARE(info.updateRequestQuery(), expected);
}

// Runs the slots without an application object, as nothing here needs an event loop or a database
// driver. The .moc include has to follow the class, because it holds the meta-object code for a
// Q_OBJECT class defined in a .cpp file.
QTEST_APPLESS_MAIN(TestCyTechInfo)
#include "tst_cy_tech_info.moc"
