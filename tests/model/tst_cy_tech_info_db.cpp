// The process-sheet record against the test ERP: reading the sheet through the server functions,
// the lookup cache, the batch lists and the usage row.
#include "tests/model/process_sheet_fixtures.h"
#include "tests/model/sheet_columns.h"

#include "model/cy_tech_info.h"

#include "database/db_error.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

// Invalid, whereas an expected empty text is a valid QVariant; saveTubeUsage uses isValid() to
// tell the two apart.
const QVariant Null; // stands for SQL NULL in the expected usage rows

// The parameters of a sheet as a JSON object text from "key":value members.
QString json(const QString &members) { return QLatin1Char('{') + members + QLatin1Char('}'); }

// Takes the list by value, so the caller's list keeps the order the server gave it.
// todayAndTomorrow still needs that order for its sort check.
QStringList sortedCopy(QStringList list)
{
    list.sort(Qt::CaseInsensitive);
    return list;
}

// Equal neighbours pass, because the list of all batch numbers may hold the same one twice. Letter
// case is ignored, as in the order the server is expected to sort by. A list with no or one entry
// counts as sorted.
bool isSortedCaseInsensitive(const QStringList &list)
{
    for (qsizetype i = 1; i < list.size(); ++i)
        if (QString::compare(list.at(i - 1), list.at(i), Qt::CaseInsensitive) > 0)
            return false;
    return true;
}

} // namespace

// The rows these tests write are real ones and outlast a test until they are removed. Batch
// numbers of added sheets begin with ScratchPrefix, which sets them apart from the sample data in
// the same tables; a new test should keep to that.
class TestCyTechInfoDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void doubleCovered_data();
    void doubleCovered();
    void twists_data();
    void twists();
    void fixedWeight_data();
    void fixedWeight();
    void weights_data();
    void weights();
    void textsAndColours();
    void sheetWithoutParameters();

    void sameBatchReadsOnce();
    void batchNumbersFoundExactly_data();
    void batchNumbersFoundExactly();
    void missingBatch();

    void latestPlanByGreatestId();
    void todayAndTomorrow();
    void allBatchNumbers();
    void failedLoaderLeavesListEmpty();

    void saveTubeUsage_data();
    void saveTubeUsage();
    void saveTubeUsageReplacesTodaysRow();
    void saveTubeUsageFailure();

private:
    // Loads a new scratch sheet with these parameters.
    TCyTechInfo loadSheet(const QString &parameters);

    ScratchErp m_erp;
    // Goes up with each loadSheet call and is not reset between tests, so batch numbers such as
    // -R1 and -R2 stay distinct for the whole run, also where one data row loads two sheets.
    int m_serial = 0;
};

// Qt Test calls this before each test function and again before each data row, so a row starts
// without the scratch data of the one before, even if that one stopped halfway.
void TestCyTechInfoDb::init() { m_erp.removeAll(); }

void TestCyTechInfoDb::cleanupTestCase() { m_erp.removeAll(); }

// Throws instead of using QVERIFY, because that macro leaves the function with a plain return and
// this one has to return a record.
TCyTechInfo TestCyTechInfoDb::loadSheet(const QString &parameters)
{
    const QString batch = ScratchPrefix + QStringLiteral("-R%1").arg(++m_serial);
    const int id = m_erp.addSheet(batch, parameters);
    TCyTechInfo info;
    if (!info.LoadByCyNo(batch))
        throw std::runtime_error("the scratch sheet was not found");
    // The id is checked as well, since a batch number need not be unique in ct_technology and
    // another sheet with the same number would go unnoticed.
    if (info.id != id)
        throw std::runtime_error("the scratch sheet was read with another id");
    return info;
}

// The server compares the value of p302 with 0, so MySQL turns a text into a number first: "0", ""
// and "abc" count as 0 and give false, "2" gives true. If the value is NULL, the comparison is
// NULL too, and the record reads that as false.
void TestCyTechInfoDb::doubleCovered_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<bool>("expected");

    QTest::newRow("\"0\"") << json(uR"("p302":"0")"_s) << false;
    QTest::newRow("empty") << json(uR"("p302":"")"_s) << false;
    QTest::newRow("not numeric") << json(uR"("p302":"abc")"_s) << false;
    QTest::newRow("absent") << json(uR"("p29":"A01")"_s) << false;
    QTest::newRow("JSON null") << json(uR"("p302":null)"_s) << false;
    QTest::newRow("number 0") << json(uR"("p302":0)"_s) << false;
    QTest::newRow("\"1\"") << json(uR"("p302":"1")"_s) << true;
    QTest::newRow("\"2\"") << json(uR"("p302":"2")"_s) << true;
    QTest::newRow("number 1") << json(uR"("p302":1)"_s) << true;
}

void TestCyTechInfoDb::doubleCovered()
{
    QFETCH(QString, parameters);
    QFETCH(bool, expected);
    QCOMPARE(loadSheet(parameters).is_double_covered, expected);
}

// ELT takes the value as a position in the list S, Z. 0 and 3 lie outside it and give NULL, which
// reads as an empty twist. Even the text "S" ends up there, because as a number it is 0.
void TestCyTechInfoDb::twists_data()
{
    QTest::addColumn<QString>("value"); // the JSON value of p294 and p300, empty for absent keys
    QTest::addColumn<QString>("expected");

    QTest::newRow("\"1\"") << R"("1")"
                           << "S";
    QTest::newRow("\"2\"") << R"("2")"
                           << "Z";
    QTest::newRow("number 1") << "1"
                              << "S";
    QTest::newRow("number 2") << "2"
                              << "Z";
    QTest::newRow("\"0\"") << R"("0")"
                           << "";
    QTest::newRow("\"3\"") << R"("3")"
                           << "";
    QTest::newRow("empty") << R"("")"
                           << "";
    QTest::newRow("text") << R"("S")"
                          << "";
    QTest::newRow("absent") << ""
                            << "";
}

void TestCyTechInfoDb::twists()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);

    // p294 feeds twist1 and p300 feeds twist2. Each key is set alone on a sheet of its own and the
    // other twist must stay empty, so keys read the wrong way round fail here. json({}) gives
    // "{}", an object without members.
    const TCyTechInfo first = loadSheet(value.isEmpty() ? json({}) : json(uR"("p294":)"_s + value));
    QCOMPARE(first.twist1, expected);
    QCOMPARE(first.twist2, QString());
    const TCyTechInfo second = loadSheet(value.isEmpty() ? json({}) : json(uR"("p300":)"_s + value));
    QCOMPARE(second.twist2, expected);
    QCOMPARE(second.twist1, QString());
}

// The flag asks whether the last two characters of p34 are "+3". "1.5+3" qualifies; "1.5+3 " ends
// in "3 " and "+30" ends in "30", so both are false.
void TestCyTechInfoDb::fixedWeight_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<bool>("expected");

    QTest::newRow("ends in +3") << json(uR"("p34":"1.5+3")"_s) << true;
    QTest::newRow("just +3") << json(uR"("p34":"+3")"_s) << true;
    QTest::newRow("+3 and a blank") << json(uR"("p34":"1.5+3 ")"_s) << false;
    QTest::newRow("+30") << json(uR"("p34":"+30")"_s) << false;
    QTest::newRow("3+30") << json(uR"("p34":"3+30")"_s) << false;
    QTest::newRow("no suffix") << json(uR"("p34":"2.0")"_s) << false;
    QTest::newRow("empty") << json(uR"("p34":"")"_s) << false;
    QTest::newRow("absent") << json(uR"("p29":"A01")"_s) << false;
}

void TestCyTechInfoDb::fixedWeight()
{
    QFETCH(QString, parameters);
    QFETCH(bool, expected);
    QCOMPARE(loadSheet(parameters).is_hpw, expected);
}

// The weight passes through the server's JSON function before readRecord parses it, so the JSON
// number 150 and the text "150" must both arrive as 150. Absent, null and unusable values come out
// as 0.
void TestCyTechInfoDb::weights_data()
{
    QTest::addColumn<QString>("value"); // JSON value of p320 and p321, empty for absent keys
    QTest::addColumn<int>("expected");

    QTest::newRow("150") << R"("150")" << 150;
    QTest::newRow("number 150") << "150" << 150;
    QTest::newRow("empty") << R"("")" << 0;
    QTest::newRow("absent") << "" << 0;
    QTest::newRow("15.5") << R"("15.5")" << 0;
    QTest::newRow("text") << R"("abc")" << 0;
    QTest::newRow("JSON null") << "null" << 0;
}

void TestCyTechInfoDb::weights()
{
    QFETCH(QString, value);
    QFETCH(int, expected);

    // arg() replaces both occurrences of %1, so the two keys get the same value. The value brings
    // its own quotes where it needs them, which lets null and 150 go in as bare JSON.
    const QString members = value.isEmpty() ? QString() : QStringLiteral(R"("p320":%1,"p321":%1)").arg(value);
    const TCyTechInfo info = loadSheet(json(members));
    QCOMPARE(info.named_tube_weight1, expected);
    QCOMPARE(info.named_tube_weight2, expected);
}

// The query does not read p40. Its text holds a character outside the basic multilingual plane,
// four bytes in UTF-8, which must not disturb the reading of the other keys.
void TestCyTechInfoDb::textsAndColours()
{
    // Codes 3/4 of the raw-material lists are 氨纶/高弹, 1/7 are 锦纶/原液黑; 99 is no code.
    const TCyTechInfo info = loadSheet(json(uR"("p303":"3","p304":"4","p305":"1","p306":"7","p29":"A12红",)"
                                            R"("p299":"/","p319":"100-200,201-300","p40":"客户𡋾记加急")"_s));
    // The spec is a column of the sheet and not a parameter. loadSheet passes none, so this is the
    // value the fixture gives its sheets.
    QCOMPARE(info.spec, QStringLiteral("40D+20D/12F"));
    QCOMPARE(info.mt1, QStringLiteral("氨纶"));
    QCOMPARE(info.ma1, QStringLiteral("高弹"));
    QCOMPARE(info.mt2, QStringLiteral("锦纶"));
    QCOMPARE(info.ma2, QStringLiteral("原液黑"));
    QCOMPARE(info.NylonAttr(), QStringLiteral("氨纶高弹"));
    QCOMPARE(info.tube_color1_code, QStringLiteral("A12"));
    QCOMPARE(info.tube_color1_rest, QStringLiteral("红"));
    QCOMPARE(info.tube_color2_code, QString());
    QCOMPARE(info.tube_color2_rest, QStringLiteral("/"));
    QCOMPARE(info.weight_ranges, QStringLiteral("100-200,201-300"));

    const TCyTechInfo unknown = loadSheet(json(uR"("p303":"99","p304":"4","p305":"2","p306":"1")"_s));
    // Code 99 gives an empty type 1, so NylonAttr turns to covering 2 as a pair: 高弹 was read into
    // ma1 but does not appear in the result.
    QCOMPARE(unknown.mt1, QString());
    QCOMPARE(unknown.ma1, QStringLiteral("高弹"));
    QCOMPARE(unknown.NylonAttr(), QStringLiteral("涤纶半光"));
}

void TestCyTechInfoDb::sheetWithoutParameters()
{
    // A null text is passed instead of "{}", so there is no JSON object to read from. The sheet
    // still counts as found, since that depends on the row and not on its parameters.
    const TCyTechInfo info = loadSheet(QString());
    QVERIFY(info.found);
    QVERIFY(!info.is_double_covered);
    QVERIFY(!info.is_hpw);
    QCOMPARE(info.twist1, QString());
    QCOMPARE(info.TubeColor1(), QString());
    QCOMPARE(info.named_tube_weight1, 0);
    QCOMPARE(info.weight_ranges, QString());
}

void TestCyTechInfoDb::sameBatchReadsOnce()
{
    const QString first = ScratchPrefix + QStringLiteral("-ONCE1");
    const QString second = ScratchPrefix + QStringLiteral("-ONCE2");
    const int firstId = m_erp.addSheet(first, json(uR"("p29":"A01","p320":"28")"_s));
    m_erp.addSheet(second, json(uR"("p29":"B02")"_s));

    TCyTechInfo info;
    QVERIFY(info.LoadByCyNo(first));
    QCOMPARE(info.TubeColor1(), QStringLiteral("A01"));

    // Changed on the server behind the record's back: the second load must not see it.
    m_erp.setParameters(firstId, json(uR"("p29":"C03","p320":"50")"_s));
    QVERIFY(info.LoadByCyNo(first));
    QCOMPARE(info.TubeColor1(), QStringLiteral("A01"));
    QCOMPARE(info.named_tube_weight1, 28);

    // The in-memory state is what a re-selection shows.
    info.SetTubeColor1(QStringLiteral("F12"));
    QVERIFY(info.LoadByCyNo(first));
    QCOMPARE(info.TubeColor1(), QStringLiteral("F12"));

    // Another batch in between makes the next load read again.
    QVERIFY(info.LoadByCyNo(second));
    QCOMPARE(info.TubeColor1(), QStringLiteral("B02"));
    QVERIFY(info.LoadByCyNo(first));
    // The reload drops the F12 set in memory. The values C03 and 50, on the server since the first
    // setParameters call, become visible only now.
    QCOMPARE(info.TubeColor1(), QStringLiteral("C03"));
    QCOMPARE(info.named_tube_weight1, 50);

    // Clearing found (nothing selected on the page) forces a read as well.
    m_erp.setParameters(firstId, json(uR"("p29":"D04")"_s));
    info.found = false;
    QVERIFY(info.LoadByCyNo(first));
    QCOMPARE(info.TubeColor1(), QStringLiteral("D04"));
}

void TestCyTechInfoDb::batchNumbersFoundExactly_data()
{
    QTest::addColumn<QString>("batch");
    QTest::newRow("single quote") << ScratchPrefix + QStringLiteral("'1");
    // Pasted between quotes, this text would close the string and add a condition that holds for
    // every row. Bound as a value, it is just a batch number.
    QTest::newRow("quote, then statement") << ScratchPrefix + QStringLiteral("' OR '1'='1");
    QTest::newRow("backslash") << ScratchPrefix + QStringLiteral("\\2");
    QTest::newRow("double quote") << ScratchPrefix + QStringLiteral("\"3\"");
    QTest::newRow("chinese") << ScratchPrefix + QStringLiteral("中文批号4");
    // % and _ are wildcards for LIKE; the query compares with =, where they stand for themselves.
    QTest::newRow("blank and reserved") << ScratchPrefix + QStringLiteral(" 5&=%_");
    // Contains the name of the query's own placeholder, which must not be replaced again inside
    // the bound value.
    QTest::newRow("placeholder-like") << ScratchPrefix + QStringLiteral(":batch_num");
}

void TestCyTechInfoDb::batchNumbersFoundExactly()
{
    QFETCH(QString, batch);
    // A decoy that a pasted or half-escaped statement would find instead.
    m_erp.addSheet(ScratchPrefix + QStringLiteral("1"), json(uR"("p29":"W2")"_s));
    const int id = m_erp.addSheet(batch, json(uR"("p29":"A05")"_s));

    TCyTechInfo info;
    QVERIFY(info.LoadByCyNo(batch));
    // The id proves which row was read, as the decoy with its own id is in the table at the same
    // time.
    QCOMPARE(info.id, id);
    QCOMPARE(info.batch_num, batch);
    QCOMPARE(info.TubeColor1(), QStringLiteral("A05"));
}

void TestCyTechInfoDb::missingBatch()
{
    const QString known = ScratchPrefix + QStringLiteral("-KNOWN");
    m_erp.addSheet(known, json(uR"("p29":"A01","p302":"1")"_s));
    TCyTechInfo info;
    QVERIFY(info.LoadByCyNo(known));

    QVERIFY(!info.LoadByCyNo(ScratchPrefix + QStringLiteral("-MISSING")));
    QVERIFY(!info.found);
    QCOMPARE(info.id, 0);
    QCOMPARE(info.batch_num, QString());
    // batch_num is empty after the miss, so the empty number equals it and still must not count as
    // already loaded.
    QVERIFY(!info.LoadByCyNo(QString()));
    QCOMPARE(info.id, 0);
}

void TestCyTechInfoDb::latestPlanByGreatestId()
{
    const QString a = ScratchPrefix + QStringLiteral("-LA");
    const QString b = ScratchPrefix + QStringLiteral("-LB");
    const int idA = m_erp.addSheet(a, json({}));
    const int idB = m_erp.addSheet(b, json({}));

    // An old date but the greatest id: this is the latest plan. A sheet on two lines is listed once.
    m_erp.addPlan(-40, {idB, idA, idB});
    // Starts with an entry to show that the loader replaces the content and does not append to it.
    QStringList list{QStringLiteral("left over")};
    TCyTechInfo::LoadLatestPlanCyNos(list);
    // The lines go in as B, A, B and come out as A, B: DISTINCT drops the repeat and ORDER BY puts
    // -LA before -LB.
    QCOMPARE(list, (QStringList{a, b}));

    // A newer plan without lines empties the list.
    m_erp.addPlan(-41, {});
    TCyTechInfo::LoadLatestPlanCyNos(list);
    QCOMPARE(list, QStringList());
}

void TestCyTechInfoDb::todayAndTomorrow()
{
    const QString a = ScratchPrefix + QStringLiteral("-TA");
    const QString b = ScratchPrefix + QStringLiteral("-TB");
    const QString c = ScratchPrefix + QStringLiteral("-TC");
    const int idA = m_erp.addSheet(a, json({}));
    const int idB = m_erp.addSheet(b, json({}));
    const int idC = m_erp.addSheet(c, json({}));
    // Sheet A stands twice on one of today's plans and once on another, and has to be folded into
    // one entry across both. B and C lie one day to either side of today, which checks both edges
    // of the date condition.
    m_erp.addPlan(0, {idA, idA});
    m_erp.addPlan(0, {idA});
    m_erp.addPlan(1, {idB});
    m_erp.addPlan(-1, {idC});

    // What the two lists must hold, worked out here from the raw tables.
    const auto expectedFor = [this](int dayOffset) {
        // Reaches the result by another route than the statements under test: DATEDIFF for the
        // date, and repeats removed in code instead of by DISTINCT. The query is not limited to
        // scratch sheets, so sample plans that fall on the day are expected as well.
        QStringList batches;
        for (const QVariantList &row :
             m_erp.db().rows(QStringLiteral("SELECT T.batch_num FROM ct_plan P, ct_plan_detail D, ct_technology T "
                                            "WHERE D.plan_id = P.id AND T.id = D.plan_action_technology_id "
                                            "AND DATEDIFF(P.date_time, CURDATE()) = ?"),
                             {dayOffset}))
            if (!batches.contains(row.at(0).toString()))
                batches << row.at(0).toString();
        return sortedCopy(batches);
    };

    QStringList today;
    TCyTechInfo::LoadTodayPlanCyNos(today);
    QCOMPARE(today.count(a), 1);
    QVERIFY(!today.contains(b));
    QVERIFY(!today.contains(c));
    // Both sides are sorted, so this compares the content alone. The order is checked on the list
    // as loaded, in the next line.
    QCOMPARE(sortedCopy(today), expectedFor(0));
    QVERIFY(isSortedCaseInsensitive(today));

    QStringList tomorrow;
    TCyTechInfo::LoadTomorrowPlanCyNos(tomorrow);
    QVERIFY(tomorrow.contains(b));
    QVERIFY(!tomorrow.contains(a) && !tomorrow.contains(c));
    QCOMPARE(sortedCopy(tomorrow), expectedFor(1));
    QVERIFY(isSortedCaseInsensitive(tomorrow));
}

void TestCyTechInfoDb::allBatchNumbers()
{
    QStringList all;
    TCyTechInfo::LoadAllCyNos(all);
    // The row count includes repeated batch numbers, so a DISTINCT in the statement would make the
    // list shorter than the table.
    QCOMPARE(all.size(), m_erp.db().scalar(QStringLiteral("SELECT COUNT(*) FROM ct_technology")).toInt());
    QVERIFY(isSortedCaseInsensitive(all));

    // A batch number on two sheets is listed twice.
    const QString twice = m_erp.db()
                              .scalar(QStringLiteral("SELECT batch_num FROM ct_technology GROUP BY batch_num "
                                                     "HAVING COUNT(*) = 2 LIMIT 1"))
                              .toString();
    QVERIFY2(!twice.isEmpty(), "the sample data should hold a batch number on two sheets");
    QCOMPARE(all.count(twice), 2);
}

void TestCyTechInfoDb::failedLoaderLeavesListEmpty()
{
    const TAppSettings good = AppSettings::current();
    // Puts the good settings back however the function is left, also by the early return of a
    // failed check; otherwise later tests would go on using the closed port. The lambda holds good
    // by reference, so good must be declared before the guard in order to outlive it.
    const auto restore = qScopeGuard([&good] { AppSettings::install(good); });
    TAppSettings bad = good;
    bad.ErpDbPort = closedPort();
    AppSettings::install(bad);

    QStringList list{QStringLiteral("old")};
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TCyTechInfo::LoadAllCyNos(list));
    QCOMPARE(list, QStringList());

    TCyTechInfo info;
    info.SetTubeColor1(QStringLiteral("A01"));
    // The record is new, so the load cannot be answered from memory and has to connect. The colour
    // set by hand survives the failure.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, info.LoadByCyNo(QStringLiteral("X")));
    QCOMPARE(info.TubeColor1(), QStringLiteral("A01"));
}

void TestCyTechInfoDb::saveTubeUsage_data()
{
    addSheetColumns();
    QTest::addColumn<QVariant>("codeS");
    QTest::addColumn<QVariant>("weightS");
    QTest::addColumn<QVariant>("codeZ");
    QTest::addColumn<QVariant>("weightZ");

    QTest::newRow("double-covered") << true << "S"
                                    << "Z"
                                    << "C" << 20 << "C" << 20 << QVariant(u"C"_s) << QVariant(20) << QVariant(u"C"_s)
                                    << QVariant(20);
    QTest::newRow("S only") << false << "S"
                            << ""
                            << "A12红" << 26 << "/" << 0 << QVariant(u"A12红"_s) << QVariant(26) << Null << Null;
    QTest::newRow("both Z") << false << "Z"
                            << "Z"
                            << "B02" << 36 << "B02" << 36 << Null << Null << QVariant(u"B02"_s) << QVariant(36);
    // Both weights of 0 are stored as NULL, while the empty colour of covering 2 is stored as an
    // empty text, so '' and NULL have to come back as different values.
    QTest::newRow("weight 0") << false << "S"
                              << "Z"
                              << "/" << 0 << "" << 0 << QVariant(u"/"_s) << Null << QVariant(u""_s) << Null;
}

void TestCyTechInfoDb::saveTubeUsage()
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
    info.batch_num = ScratchPrefix + QStringLiteral("-USE'1");
    info.is_double_covered = doubleCovered;
    info.twist1 = twist1;
    info.twist2 = twist2;
    info.SetTubeColor1(color1);
    info.named_tube_weight1 = weight1;
    info.SetTubeColor2(color2);
    info.named_tube_weight2 = weight2;
    info.SaveTubeUsage();

    const QVariantList row = m_erp.todaysUsage(info.batch_num);
    // Positions in the row: batch number, double-covered flag, S code, S weight, Z code, Z weight,
    // and a last value that is 1 when rec_time is set.
    QCOMPARE(row.size(), 7);
    QCOMPARE(row.at(0).toString(), info.batch_num);
    QCOMPARE(row.at(1).toInt(), doubleCovered ? 1 : 0);
    // Compares through toString, so that a weight matches whatever type the driver returns it in.
    // NULL is handled apart, because a null QVariant also turns into an empty string and would
    // pass for the expected empty colour.
    const auto same = [](const QVariant &actual, const QVariant &expected) {
        if (!expected.isValid())
            return actual.isNull();
        return !actual.isNull() && actual.toString() == expected.toString();
    };
    QVERIFY2(same(row.at(2), codeS), qPrintable(row.at(2).toString()));
    QVERIFY2(same(row.at(3), weightS), qPrintable(row.at(3).toString()));
    QVERIFY2(same(row.at(4), codeZ), qPrintable(row.at(4).toString()));
    QVERIFY2(same(row.at(5), weightZ), qPrintable(row.at(5).toString()));
    QCOMPARE(row.at(6).toInt(), 1); // rec_time written
}

void TestCyTechInfoDb::saveTubeUsageReplacesTodaysRow()
{
    TCyTechInfo info;
    info.batch_num = ScratchPrefix + QStringLiteral("-USE2");
    // Twist S on a sheet that is not double-covered sends covering 1 to the S columns, which are
    // positions 2 and 3 of the row read back below.
    info.twist1 = QStringLiteral("S");
    info.SetTubeColor1(QStringLiteral("A01"));
    info.named_tube_weight1 = 28;
    // An earlier day's row stays; today's is replaced.
    m_erp.db().exec(QStringLiteral("INSERT INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, pt_code_s) "
                                   "VALUES(?, CURDATE() - INTERVAL 3 DAY, 0, 'OLD')"),
                    {info.batch_num});
    info.SaveTubeUsage();
    info.SetTubeColor1(QStringLiteral("B05"));
    info.named_tube_weight1 = 31;
    info.SaveTubeUsage();

    // One row from three days ago and one for today. The old row has the same cy_no and stays, so
    // a row is replaced by batch number and date together.
    QCOMPARE(m_erp.usageRowCount(info.batch_num), 2);
    const QVariantList row = m_erp.todaysUsage(info.batch_num);
    QCOMPARE(row.at(2).toString(), QStringLiteral("B05"));
    QCOMPARE(row.at(3).toInt(), 31);
}

void TestCyTechInfoDb::saveTubeUsageFailure()
{
    TCyTechInfo info;
    // One character more than the usage table's cy_no column holds.
    info.batch_num = ScratchPrefix + QString(27, QLatin1Char('X'));
    // A prefix of 4 and 27 filler characters make 31. If ScratchPrefix changes its length, this
    // check fails first and shows that the filler has to be adjusted.
    QCOMPARE(info.batch_num.size(), 31);
    info.twist1 = QStringLiteral("S");
    info.SetTubeColor1(QStringLiteral("A01"));
    // Written out with try and catch because the message is examined too: it has to name the
    // column cy_no.
    try {
        info.SaveTubeUsage();
        QFAIL("a batch number longer than the column was accepted");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("cy_no")), qPrintable(e.message()));
    }
    // Searching for the beginning also finds a batch number that was cut to the column's length
    // and stored, which a search for the full 31 characters would miss.
    QCOMPARE(m_erp.db()
                 .scalar(QStringLiteral("SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no LIKE ?"),
                         {ScratchPrefix + QStringLiteral("XXX%")})
                 .toInt(),
             0);

    // The failed save left no transaction or lock behind: the next one goes through.
    info.batch_num = ScratchPrefix + QStringLiteral("-AFTER");
    info.SaveTubeUsage();
    QCOMPARE(m_erp.usageRowCount(info.batch_num), 1);
}

TK_TEST_MAIN_ERP(TestCyTechInfoDb)
#include "tst_cy_tech_info_db.moc"
