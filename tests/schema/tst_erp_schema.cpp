// The local ERP holds every object the program relies on, and its server functions answer the way
// the program's statements expect.

#include "tests/support/test_erp.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

// Reads the ERP's tables and calls its server functions over one direct connection, opened before
// the first test and dropped after the last. The tests reach it mostly through one(), which
// fetches a single value. The table layout is read from information_schema, fnJsonValue and
// fnConfigStr are called with chosen input, and the loaded sample data is counted. Slots with a
// partner ending in _data run once for each row that the partner adds. The tests leave the data as
// it was: the one that writes rows does so inside a transaction that it rolls back.
class TestErpSchema : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestErp::Direct> m_db;

    // The values fill the question marks of the statement in order. The tests call isNull() on the
    // result to recognise SQL NULL, so whatever replaces this helper must keep NULL and an empty
    // text apart.
    QVariant one(const QString &sql, const QVariantList &values = {}) { return m_db->scalar(sql, values); }

private slots:
    // one() uses m_db without a check, so the connection has to exist before any other slot runs.
    void initTestCase() { m_db = std::make_unique<TestErp::Direct>(); }
    void cleanupTestCase() { m_db.reset(); }

    // Each row lists the columns that must exist. Further columns in a table go unnoticed, because
    // columns() looks up just the names given here, one by one. The schema is part of the row, as
    // the tables are spread over newcrm and software_lib.
    void columns_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("yt_paper_tube") << "newcrm"
                                       << "yt_paper_tube"
                                       << QStringList{u"pt_id"_s,     u"pt_code"_s,        u"pt_spec"_s,
                                                      u"pt_weight"_s, u"left_deviation"_s, u"right_deviation"_s};
        QTest::newRow("yt_paper_tube_usage")
            << "newcrm"
            << "yt_paper_tube_usage"
            << QStringList{u"cy_no"_s,       u"apply_date"_s, u"double_covered"_s, u"pt_code_s"_s,
                           u"pt_weight_s"_s, u"pt_code_z"_s,  u"pt_weight_z"_s,    u"rec_time"_s};
        QTest::newRow("yt_rewind_cy_info")
            << "newcrm"
            << "yt_rewind_cy_info"
            << QStringList{u"cy_no"_s,       u"cy_spec"_s,   u"nylon_attr"_s,  u"double_covered"_s, u"pt_code_s"_s,
                           u"pt_weight_s"_s, u"pt_code_z"_s, u"pt_weight_z"_s, u"ori_cy_no"_s};
        QTest::newRow("yt_sys_priv") << "newcrm"
                                     << "yt_sys_priv"
                                     << QStringList{u"module_name"_s, u"disp_ord"_s, u"priv_name"_s,
                                                    u"full_priv_name"_s};
        QTest::newRow("ct_technology") << "newcrm"
                                       << "ct_technology"
                                       << QStringList{u"id"_s, u"batch_num"_s, u"spec"_s, u"parameters_json"_s};
        QTest::newRow("ct_plan") << "newcrm"
                                 << "ct_plan" << QStringList{u"id"_s, u"date_time"_s};
        QTest::newRow("ct_plan_detail") << "newcrm"
                                        << "ct_plan_detail"
                                        << QStringList{u"plan_id"_s, u"plan_action_technology_id"_s};
        QTest::newRow("files") << "software_lib"
                               << "files" << QStringList{u"fid"_s,      u"fname"_s,     u"target_os"_s,
                                                         u"fversion"_s, u"app_title"_s, u"fnote"_s};
        QTest::newRow("file_data") << "software_lib"
                                   << "file_data" << QStringList{u"fid"_s, u"part_no"_s, u"fdata"_s};
    }
    void columns()
    {
        QFETCH(QString, schema);
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        // Schema, table and column name together identify one row of information_schema.columns,
        // so the count is 1 or 0. QVERIFY2 leaves the slot at the first missing column: the
        // message names that one as table.column, and later names of the same row are not looked
        // at.
        for (const QString &column : columns)
            QVERIFY2(one(u"SELECT COUNT(*) FROM information_schema.columns WHERE table_schema=? AND table_name=? AND "
                         "column_name=?"_s,
                         {schema, table, column})
                             .toInt() == 1,
                     qPrintable(table + u"."_s + column));
    }

    // The types set the limits of what can be stored: codes and specs of 30 characters, weights
    // from 0 to 65535, deviations from -32768 to 32767.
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
        // column_type is compared as the server words it, with length, display width and sign. A
        // weight column turned into a signed smallint fails here, although it would still hold
        // ordinary weights.
        QCOMPARE(one(u"SELECT column_type FROM information_schema.columns WHERE table_schema='newcrm' AND "
                     "table_name='yt_paper_tube' AND column_name=?"_s,
                     {column})
                     .toString(),
                 type);
    }

    // An empty QVariant() as the expected value means that the function must return SQL NULL; a
    // QVariant holding an empty text means that the key was found and its text is empty.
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
                                    << "p319" << QVariant(u""_s);
        QTest::newRow("four-byte character") << R"({"p29":"A😀"})"
                                             << "p29" << QVariant(QStringLiteral("A😀"));
        QTest::newRow("not json") << "{oops"
                                  << "p29" << QVariant();
        QTest::newRow("empty text") << R"({"p319":""})"
                                    << "p319" << QVariant(u""_s);
        QTest::newRow("four-byte character") << R"({"p29":"A😀"})"
                                             << "p29" << QVariant(QStringLiteral("A😀"));
        QTest::newRow("not json") << "{oops"
                                  << "p29" << QVariant();
        // Written without the server's JSON functions: the shapes of JSON it must still read.
        QTest::newRow("blanks everywhere") << " {\n \"a\" :\t\"x\" ,\r\n \"p29\" : \"B05\" } "
                                           << "p29" << QVariant(QStringLiteral("B05"));
        QTest::newRow("escaped quote and backslash") << "{\"p29\":\"a\\\"b\\\\\",\"p1\":\"c\"}"
                                                     << "p29" << QVariant(QStringLiteral("a\"b\\"));
        // The value of x is one escaped backslash, so the quote behind it closes the text. Judging
        // that quote by the single character before it would take it as escaped and run past the
        // key p29.
        QTest::newRow("key after an escaped backslash") << "{\"x\":\"\\\\\",\"p29\":\"A\"}"
                                                        << "p29" << QVariant(QStringLiteral("A"));
        QTest::newRow("control escapes") << "{\"p29\":\"\\t\\n\\/\"}"
                                         << "p29" << QVariant(QStringLiteral("\t\n/"));
        // The last two escapes are the halves of one surrogate pair, d83d and de00, and have to be
        // joined into the single character U+1F600.
        QTest::newRow("unicode escapes") << "{\"p29\":\"\\u7ea2\\ud83d\\ude00\"}"
                                         << "p29" << QVariant(QStringLiteral("红😀"));
        // The escapes 0032 and 0039 stand for 2 and 9, so a key must be decoded before it is
        // compared with p29.
        QTest::newRow("escaped key") << "{\"p\\u0032\\u0039\":\"A\"}"
                                     << "p29" << QVariant(QStringLiteral("A"));
        QTest::newRow("unknown escape") << "{\"p29\":\"\\x\"}"
                                        << "p29" << QVariant();
        // d83d is the first half of a surrogate pair. Without the second half it is no character,
        // and the answer is NULL instead of a damaged text.
        QTest::newRow("lone surrogate") << "{\"p29\":\"\\ud83d\"}"
                                        << "p29" << QVariant();
        // p29 occurs twice here, once inside a text and once as a key of the nested object b.
        // Neither is a key of the outer object, so the result is NULL.
        QTest::newRow("key only inside a value") << "{\"a\":\"\\\"p29\\\":\\\"X\\\"\",\"b\":{\"p29\":\"Y\"}}"
                                                 << "p29" << QVariant();
        // To get past the value of a, the function has to match brackets and skip texts: the first
        // closing brace stands inside a text and closes nothing.
        QTest::newRow("after a nested value") << "{\"a\":{\"b\":[\"}\",{\"c\":1}]},\"p29\":\"Z\"}"
                                              << "p29" << QVariant(QStringLiteral("Z"));
        QTest::newRow("nested value as JSON text") << "{\"p319\":[[1,2],{\"a\":\"]\"}]}"
                                                   << "p319" << QVariant(QStringLiteral("[[1,2],{\"a\":\"]\"}]"));
        // The list is opened with a square bracket and closed with a brace. The pair p29 after it
        // looks whole, but a broken value before the key makes the result NULL.
        QTest::newRow("unbalanced nested value") << "{\"a\":[1,2},\"p29\":\"A\"}"
                                                 << "p29" << QVariant();
        QTest::newRow("true") << "{\"p302\":true}"
                              << "p302" << QVariant(QStringLiteral("true"));
        QTest::newRow("JSON null") << "{\"p29\":null}"
                                   << "p29" << QVariant();
        // Numbers come back as they were written, not worked out: -1.5e3 stays that and does not
        // turn into -1500.
        QTest::newRow("negative number with exponent") << "{\"p320\":-1.5e3}"
                                                       << "p320" << QVariant(QStringLiteral("-1.5e3"));
        // JSON allows no leading zero, so 01 gives NULL and is not read as 1.
        QTest::newRow("not a number") << "{\"p320\":01}"
                                      << "p320" << QVariant();
        QTest::newRow("capital TRUE") << "{\"p302\":TRUE}"
                                      << "p302" << QVariant();
        // Keys are compared exactly. A comparison under one of MySQL's case-insensitive collations
        // would take P29 for p29.
        QTest::newRow("key differs in letter case") << "{\"P29\":\"A\"}"
                                                    << "p29" << QVariant();
        QTest::newRow("key with a trailing blank") << "{\"p29 \":\"A\"}"
                                                   << "p29" << QVariant();
        QTest::newRow("first of a key given twice") << "{\"p29\":\"A\",\"p29\":\"B\"}"
                                                    << "p29" << QVariant(QStringLiteral("A"));
        // The two pairs have no comma between them. The result is NULL, although p29 and its value
        // are complete in themselves.
        QTest::newRow("missing colon") << "{\"p1\":\"x\" \"p29\":\"A\"}"
                                       << "p29" << QVariant();
        QTest::newRow("array, not object") << "[\"p29\",\"A\"]"
                                           << "p29" << QVariant();
        QTest::newRow("empty object") << "{}"
                                      << "p29" << QVariant();
        // The first p29 is the value of a. Finding the text is not enough; it has to stand where a
        // key stands, so the answer is B.
        QTest::newRow("key text as a value before the key") << "{\"a\":\"p29\",\"p29\":\"B\"}"
                                                            << "p29" << QVariant(QStringLiteral("B"));
        QTest::newRow("number after blanks") << "{ \"p320\" :  31 }"
                                             << "p320" << QVariant(QStringLiteral("31"));
        QTest::newRow("no text at all") << ""
                                        << "p29" << QVariant();
    }
    void jsonValue()
    {
        QFETCH(QString, json);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const QVariant v = one(u"SELECT CAST(fnJsonValue(?, ?) AS CHAR)"_s, {json, key});
        // NULL is compared first because toString() gives an empty text for a null value too:
        // without this line the rows for a missing key and for an empty text could not be told
        // apart.
        QCOMPARE(v.isNull(), expected.isNull());
        if (!expected.isNull())
            QCOMPARE(v.toString(), expected.toString());
    }

    void jsonValueInTheProgramsExpressions()
    {
        // The record query compares with 0, feeds ELT and takes the last two characters.
        QCOMPARE(one(uR"(SELECT fnJsonValue('{"p302":"2"}', 'p302') <> 0)"_s).toInt(), 1);
        // The function returns text, which the server turns into a number for the comparison with
        // 0: "2" counts as set, "0" as not set.
        QCOMPARE(one(uR"(SELECT fnJsonValue('{"p302":"0"}', 'p302') <> 0)"_s).toInt(), 0);
        // A missing key makes the whole comparison NULL, neither true nor false. In a WHERE clause
        // such a row drops out just like one holding "0".
        QVERIFY(one(uR"(SELECT fnJsonValue('{}', 'p302') <> 0)"_s).isNull());
        // ELT counts its choices from 1, so "2" picks the second one, Z. With "3" there is no such
        // choice and the result is NULL.
        QCOMPARE(one(uR"(SELECT CAST(ELT(fnJsonValue('{"p294":"2"}', 'p294'), 'S', 'Z') AS CHAR))"_s).toString(),
                 u"Z"_s);
        QVERIFY(one(uR"(SELECT ELT(fnJsonValue('{"p294":"3"}', 'p294'), 'S', 'Z'))"_s).isNull());
        QCOMPARE(one(uR"(SELECT RIGHT(fnJsonValue('{"p34":"7+3"}', 'p34'), 2)='+3')"_s).toInt(), 1);
        // The last two characters of 7+30 are 30, not +3. The comparison must therefore fail,
        // although +3 occurs in the text.
        QCOMPARE(one(uR"(SELECT RIGHT(fnJsonValue('{"p34":"7+30"}', 'p34'), 2)='+3')"_s).toInt(), 0);
    }

    void configLists()
    {
        for (const QString &list : {QStringLiteral("原料类型"), QStringLiteral("原料特性")}) {
            // Code 1 must have a text in both lists; a NULL would also fail the check below, since
            // it turns into an empty text.
            const QVariant text = one(u"SELECT CAST(fnConfigStr(?, '1') AS CHAR)"_s, {list});
            QVERIFY2(!text.toString().isEmpty(), qPrintable(list));
        }
        // An unknown code gives NULL and no substitute text, so a caller can tell that the list
        // lacks it.
        QVERIFY(one(u"SELECT fnConfigStr('原料类型', 'no such code')"_s).isNull());
    }

    void keysTheProgramReliesOn()
    {
        // The inserts and the reads that check them go over the same connection, so the reads see
        // the rows before any commit, and the ROLLBACK at the end takes them out again.
        m_db->exec(u"START TRANSACTION"_s);
        // pt_code is unique: INSERT IGNORE leaves an existing kind alone.
        m_db->exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES('TK_SCHEMA', 'a')"_s);
        // With the unique key in place this insert is dropped and the spec stays a. Without the
        // key a second row with spec b would be stored beside the first.
        m_db->exec(u"INSERT IGNORE INTO yt_paper_tube(pt_code, pt_spec) VALUES('TK_SCHEMA', 'b')"_s);
        QCOMPARE(one(u"SELECT pt_spec FROM yt_paper_tube WHERE pt_code='TK_SCHEMA'"_s).toString(), u"a"_s);
        // One usage row per batch and day: REPLACE replaces it.
        m_db->exec(u"REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, rec_time) "
                   "VALUES('TK_SCHEMA', CURDATE(), 0, NOW())"_s);
        m_db->exec(u"REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, rec_time) "
                   "VALUES('TK_SCHEMA', CURDATE(), 1, NOW())"_s);
        // REPLACE deletes a row only where a unique key collides. Without a key over batch and day
        // both rows would stay and the count would be 2; double_covered being 1 shows that the
        // later row is the one kept.
        QCOMPARE(one(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no='TK_SCHEMA'"_s).toInt(), 1);
        QCOMPARE(one(u"SELECT double_covered FROM yt_paper_tube_usage WHERE cy_no='TK_SCHEMA'"_s).toInt(), 1);
        m_db->exec(u"ROLLBACK"_s);
    }

    // The same scripts set up a MySQL 5.6 server, as the plant runs: no JSON functions in the server
    // functions, and no key over more than the 767 bytes of a column that 5.6 indexes.
    void scriptsRunOnMySql56()
    {
        // The name must not follow a letter, digit or underscore, and blanks may stand before the
        // bracket. JSON_EXTRACT( is found, while fnJsonValue( is not, as it has no underscore
        // after Json.
        const QList<QVariantList> routines =
            m_db->rows(u"SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA='newcrm' "
                       "AND ROUTINE_DEFINITION REGEXP '(^|[^A-Za-z0-9_])JSON_[A-Za-z]+[[:space:]]*[(]'"_s);
        QVERIFY2(routines.isEmpty(), qPrintable(routines.value(0).value(0).toString()));
        // SUB_PART is NULL where a key covers the whole column; keys over a prefix are left out.
        // The length counts bytes: at four bytes a character, varchar(191) takes 764 and passes,
        // varchar(192) takes 768 and is reported. Number columns have no such length and drop out.
        const QList<QVariantList> wideKeys = m_db->rows(
            u"SELECT CONCAT(S.TABLE_SCHEMA, '.', S.TABLE_NAME, '.', S.INDEX_NAME, '.', S.COLUMN_NAME) "
            "FROM information_schema.STATISTICS S JOIN information_schema.COLUMNS C ON C.TABLE_SCHEMA=S.TABLE_SCHEMA "
            "AND C.TABLE_NAME=S.TABLE_NAME AND C.COLUMN_NAME=S.COLUMN_NAME "
            "WHERE S.TABLE_SCHEMA IN ('newcrm', 'software_lib') AND S.SUB_PART IS NULL "
            "AND C.CHARACTER_OCTET_LENGTH > 767"_s);
        QVERIFY2(wideKeys.isEmpty(), qPrintable(wideKeys.value(0).value(0).toString()));
    }

    // The test server runs as MySQL 5.6 does by default, so that the tests show that the program's
    // sessions are strict on their own and that a software-library chunk fits into one packet.
    void serverRunsWithMySql56Defaults()
    {
        // The global values are read, not the session's: a connection may have set its own mode,
        // which would hide what the server starts with.
        QCOMPARE(one(u"SELECT @@GLOBAL.sql_mode"_s).toString(), u"NO_ENGINE_SUBSTITUTION"_s);
        QCOMPARE(one(u"SELECT @@GLOBAL.max_allowed_packet"_s).toLongLong(), 4LL * 1024 * 1024);
    }

    void processListShowsTheClientAddress()
    {
        // CONNECTION_ID() picks this connection's own row. HOST has the form address:port for a
        // TCP connection, so the colon belongs to the prefix checked below; a server that shows
        // localhost instead fails the test.
        const QString host =
            one(u"SELECT CAST(`HOST` AS CHAR) FROM information_schema.processlist WHERE `ID`=CONNECTION_ID()"_s)
                .toString();
        QVERIFY2(host.startsWith(u"127.0.0.1:"_s), qPrintable(host));
    }

    void sampleDataHasTheShapesTheProgramMeets()
    {
        QVERIFY(one(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt() >= 30);
        QVERIFY(one(u"SELECT COUNT(*) FROM ct_technology"_s).toInt() >= 200);
        // The join counts detail rows, so a plan for today without any detail does not satisfy the
        // check. Dates are taken from the server's clock, and the next check asks the same for
        // tomorrow: data with fixed dates would soon fail.
        QVERIFY(one(u"SELECT COUNT(*) FROM ct_plan P JOIN ct_plan_detail D ON D.plan_id=P.id "
                    "WHERE P.date_time=CURDATE()"_s)
                    .toInt() > 0);
        QVERIFY(one(u"SELECT COUNT(*) FROM ct_plan P JOIN ct_plan_detail D ON D.plan_id=P.id "
                    "WHERE P.date_time=CURDATE() + INTERVAL 1 DAY"_s)
                    .toInt() > 0);
        QVERIFY(one(u"SELECT COUNT(*) FROM ct_technology WHERE RIGHT(fnJsonValue(parameters_json, 'p34'), 2)='+3'"_s)
                    .toInt() > 0);
        QVERIFY(one(u"SELECT COUNT(*) FROM ct_technology WHERE fnJsonValue(parameters_json, 'p302') <> 0"_s).toInt() >
                0);
        QVERIFY(one(u"SELECT COUNT(*) FROM yt_rewind_cy_info"_s).toInt() > 0);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc file has to be included after
// the class; without it the meta-object functions would be undefined.
TK_TEST_MAIN_ERP(TestErpSchema)
#include "tst_erp_schema.moc"
