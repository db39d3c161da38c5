// The local ERP holds every object the program relies on, and its server functions answer the way
// the program's statements expect.

#include "tests/support/test_erp.h"

#include <QCoreApplication>
#include <QTest>

class TestErpSchema : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestErp::Direct> m_db;

    QVariant one(const QString &sql, const QVariantList &values = {}) { return m_db->scalar(sql, values); }

private slots:
    void initTestCase() { m_db = std::make_unique<TestErp::Direct>(); }
    void cleanupTestCase() { m_db.reset(); }

    void columns_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("yt_paper_tube") << "newcrm"
                                       << "yt_paper_tube"
                                       << QStringList{"pt_id",     "pt_code",        "pt_spec",
                                                      "pt_weight", "left_deviation", "right_deviation"};
        QTest::newRow("yt_paper_tube_usage")
            << "newcrm"
            << "yt_paper_tube_usage" << QStringList{"cy_no",       "apply_date", "double_covered", "pt_code_s",
                                                    "pt_weight_s", "pt_code_z",  "pt_weight_z",    "rec_time"};
        QTest::newRow("yt_rewind_cy_info")
            << "newcrm"
            << "yt_rewind_cy_info"
            << QStringList{"cy_no",       "cy_spec",   "nylon_attr",  "double_covered", "pt_code_s",
                           "pt_weight_s", "pt_code_z", "pt_weight_z", "ori_cy_no"};
        QTest::newRow("yt_sys_priv") << "newcrm"
                                     << "yt_sys_priv"
                                     << QStringList{"module_name", "disp_ord", "priv_name", "full_priv_name"};
        QTest::newRow("ct_technology") << "newcrm"
                                       << "ct_technology" << QStringList{"id", "batch_num", "spec", "parameters_json"};
        QTest::newRow("ct_plan") << "newcrm"
                                 << "ct_plan" << QStringList{"id", "date_time"};
        QTest::newRow("ct_plan_detail") << "newcrm"
                                        << "ct_plan_detail" << QStringList{"plan_id", "plan_action_technology_id"};
        QTest::newRow("files") << "software_lib"
                               << "files" << QStringList{"fid", "fname", "target_os", "fversion", "app_title", "fnote"};
        QTest::newRow("file_data") << "software_lib"
                                   << "file_data" << QStringList{"fid", "part_no", "fdata"};
    }
    void columns()
    {
        QFETCH(QString, schema);
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        for (const QString &column : columns)
            QVERIFY2(one("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema=? AND table_name=? AND "
                         "column_name=?",
                         {schema, table, column})
                             .toInt() == 1,
                     qPrintable(table + "." + column));
    }

    void columnTypes_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("type");
        QTest::newRow("pt_code") << "pt_code"
                                 << "varchar(30)";
        QTest::newRow("pt_spec") << "pt_spec"
                                 << "varchar(30)";
        QTest::newRow("pt_weight") << "pt_weight"
                                   << "smallint(5) unsigned";
        QTest::newRow("left_deviation") << "left_deviation"
                                        << "smallint(6)";
        QTest::newRow("right_deviation") << "right_deviation"
                                         << "smallint(6)";
    }
    void columnTypes()
    {
        QFETCH(QString, column);
        QFETCH(QString, type);
        QCOMPARE(one("SELECT column_type FROM information_schema.columns WHERE table_schema='newcrm' AND "
                     "table_name='yt_paper_tube' AND column_name=?",
                     {column})
                     .toString(),
                 type);
    }

    void jsonValue_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("text") << R"({"p29":"A12红"})"
                              << "p29" << QVariant(QStringLiteral("A12红"));
        QTest::newRow("number as text") << R"({"p320":150})"
                                        << "p320" << QVariant(QStringLiteral("150"));
        QTest::newRow("missing key") << R"({"p29":"A"})"
                                     << "p320" << QVariant();
        QTest::newRow("empty text") << R"({"p319":""})"
                                    << "p319" << QVariant(QString(""));
        QTest::newRow("four-byte character") << R"({"p29":"A😀"})"
                                             << "p29" << QVariant(QStringLiteral("A😀"));
        QTest::newRow("not json") << "{oops"
                                  << "p29" << QVariant();
    }
    void jsonValue()
    {
        QFETCH(QString, json);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const QVariant v = one("SELECT CAST(fnJsonValue(?, ?) AS CHAR)", {json, key});
        QCOMPARE(v.isNull(), expected.isNull());
        if (!expected.isNull())
            QCOMPARE(v.toString(), expected.toString());
    }

    void jsonValueInTheProgramsExpressions()
    {
        // The record query compares with 0, feeds ELT and takes the last two characters.
        QCOMPARE(one(R"(SELECT fnJsonValue('{"p302":"2"}', 'p302') <> 0)").toInt(), 1);
        QCOMPARE(one(R"(SELECT fnJsonValue('{"p302":"0"}', 'p302') <> 0)").toInt(), 0);
        QVERIFY(one(R"(SELECT fnJsonValue('{}', 'p302') <> 0)").isNull());
        QCOMPARE(one(R"(SELECT CAST(ELT(fnJsonValue('{"p294":"2"}', 'p294'), 'S', 'Z') AS CHAR))").toString(),
                 QString("Z"));
        QVERIFY(one(R"(SELECT ELT(fnJsonValue('{"p294":"3"}', 'p294'), 'S', 'Z'))").isNull());
        QCOMPARE(one(R"(SELECT RIGHT(fnJsonValue('{"p34":"7+3"}', 'p34'), 2)='+3')").toInt(), 1);
        QCOMPARE(one(R"(SELECT RIGHT(fnJsonValue('{"p34":"7+30"}', 'p34'), 2)='+3')").toInt(), 0);
    }

    void configLists()
    {
        for (const QString &list : {QStringLiteral("原料类型"), QStringLiteral("原料特性")}) {
            const QVariant text = one("SELECT CAST(fnConfigStr(?, '1') AS CHAR)", {list});
            QVERIFY2(!text.toString().isEmpty(), qPrintable(list));
        }
        QVERIFY(one("SELECT fnConfigStr('原料类型', 'no such code')").isNull());
    }

    void keysTheProgramReliesOn()
    {
        m_db->exec("START TRANSACTION");
        // pt_code is unique: INSERT IGNORE leaves an existing kind alone.
        m_db->exec("INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES('TK_SCHEMA', 'a')");
        m_db->exec("INSERT IGNORE INTO yt_paper_tube(pt_code, pt_spec) VALUES('TK_SCHEMA', 'b')");
        QCOMPARE(one("SELECT pt_spec FROM yt_paper_tube WHERE pt_code='TK_SCHEMA'").toString(), QString("a"));
        // One usage row per batch and day: REPLACE replaces it.
        m_db->exec("REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, rec_time) "
                   "VALUES('TK_SCHEMA', CURDATE(), 0, NOW())");
        m_db->exec("REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, rec_time) "
                   "VALUES('TK_SCHEMA', CURDATE(), 1, NOW())");
        QCOMPARE(one("SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no='TK_SCHEMA'").toInt(), 1);
        QCOMPARE(one("SELECT double_covered FROM yt_paper_tube_usage WHERE cy_no='TK_SCHEMA'").toInt(), 1);
        m_db->exec("ROLLBACK");
    }

    void processListShowsTheClientAddress()
    {
        const QString host =
            one("SELECT CAST(`HOST` AS CHAR) FROM information_schema.processlist WHERE `ID`=CONNECTION_ID()")
                .toString();
        QVERIFY2(host.startsWith("127.0.0.1:"), qPrintable(host));
    }

    void sampleDataHasTheShapesTheProgramMeets()
    {
        QVERIFY(one("SELECT COUNT(*) FROM yt_paper_tube").toInt() >= 30);
        QVERIFY(one("SELECT COUNT(*) FROM ct_technology").toInt() >= 200);
        QVERIFY(one("SELECT COUNT(*) FROM ct_plan P JOIN ct_plan_detail D ON D.plan_id=P.id "
                    "WHERE P.date_time=CURDATE()")
                    .toInt() > 0);
        QVERIFY(one("SELECT COUNT(*) FROM ct_plan P JOIN ct_plan_detail D ON D.plan_id=P.id "
                    "WHERE P.date_time=CURDATE() + INTERVAL 1 DAY")
                    .toInt() > 0);
        QVERIFY(
            one("SELECT COUNT(*) FROM ct_technology WHERE RIGHT(fnJsonValue(parameters_json, 'p34'), 2)='+3'").toInt() >
            0);
        QVERIFY(one("SELECT COUNT(*) FROM ct_technology WHERE fnJsonValue(parameters_json, 'p302') <> 0").toInt() > 0);
        QVERIFY(one("SELECT COUNT(*) FROM yt_rewind_cy_info").toInt() > 0);
    }
};

TK_TEST_MAIN_ERP(TestErpSchema)
#include "tst_erp_schema.moc"
