/*
 * Checks two text functions without opening a connection. toPositionalSql() replaces each :name by
 * a question mark and lists the names in the order of the marks, leaving quoted text and comments
 * as they are. TSqlConnection::clientCharset() answers utf8mb4 for the utf8 family and throws
 * EDatabaseError for other settings. Both tests take their cases from the data function beside
 * them.
 */
#include "database/sql_connection.h"
#include "database/sql_params.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Statement text handed to the driver, and the client character set a setting names: pure text rules.
class TestSqlParams : public QObject
{
    Q_OBJECT

private slots:
    void positional_data();
    void positional();
    void clientCharset_data();
    void clientCharset();
};

void TestSqlParams::positional_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("none") << "SELECT 1"
                          << "SELECT 1" << QStringList();
    QTest::newRow("one") << "DELETE FROM t WHERE a = :module_name"
                         << "DELETE FROM t WHERE a = ?" << QStringList{u"module_name"_s};
    // A name used twice is listed twice: the list has one entry per question mark, so values can
    // be bound by position.
    QTest::newRow("used twice") << "SELECT * FROM t WHERE a = :c OR b = :c AND d=:d1"
                                << "SELECT * FROM t WHERE a = ? OR b = ? AND d=?"
                                << QStringList{u"c"_s, u"c"_s, u"d1"_s};
    QTest::newRow("followed by punctuation") << "VALUES(:a,:b , :c)"
                                             << "VALUES(?,? , ?)" << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("single quotes") << "SELECT ':a', x FROM t WHERE y = :b"
                                   << "SELECT ':a', x FROM t WHERE y = ?" << QStringList{u"b"_s};
    // The doubled quote does not end the literal, so :s and :a are still text.
    QTest::newRow("doubled quote inside") << "SELECT 'it'':s :a' , :b"
                                          << "SELECT 'it'':s :a' , ?" << QStringList{u"b"_s};
    // If the escaped quote ended the literal, :a would be replaced, and the next quote would open
    // a new literal that swallows :b.
    QTest::newRow("backslash quote inside") << R"(SELECT 'x\' :a' , :b)"
                                            << R"(SELECT 'x\' :a' , ?)" << QStringList{u"b"_s};
    QTest::newRow("double quotes") << R"(SELECT ":a" , :b)"
                                   << R"(SELECT ":a" , ?)" << QStringList{u"b"_s};
    // A doubled backtick stays inside the name, just as a doubled quote stays inside a literal.
    QTest::newRow("backticks") << "SELECT `:a`, `x``:y` FROM t WHERE :b"
                               << "SELECT `:a`, `x``:y` FROM t WHERE ?" << QStringList{u"b"_s};
    QTest::newRow("time literal") << "SELECT * FROM t WHERE d > '2023-04-08 09:46:56' AND e = :e"
                                  << "SELECT * FROM t WHERE d > '2023-04-08 09:46:56' AND e = ?" << QStringList{u"e"_s};
    // The comment ends with its line, so :b on the next line counts again.
    QTest::newRow("line comment") << "SELECT 1 -- :a\nFROM t WHERE :b"
                                  << "SELECT 1 -- :a\nFROM t WHERE ?" << QStringList{u"b"_s};
    QTest::newRow("hash comment") << "SELECT 1 # :a\n, :b"
                                  << "SELECT 1 # :a\n, ?" << QStringList{u"b"_s};
    QTest::newRow("block comment") << "SELECT /* :a */ :b"
                                   << "SELECT /* :a */ ?" << QStringList{u"b"_s};
    // In MySQL two hyphens start a comment only when white space follows. Here they are two minus
    // signs, and :a is a real parameter.
    QTest::newRow("minus minus without space") << "SELECT 5--:a"
                                               << "SELECT 5--?" << QStringList{u"a"_s};
    // The colon of := has no name after it and stays.
    QTest::newRow("assignment") << "SET @x := 1, @y = :y"
                                << "SET @x := 1, @y = ?" << QStringList{u"y"_s};
    // An open quote runs to the end of the text: nothing is replaced and no error is raised.
    QTest::newRow("unterminated quote") << "SELECT ':a"
                                        << "SELECT ':a" << QStringList();
    QTest::newRow("lines") << "SELECT a\nFROM t\nWHERE b = :b\n  AND c = :c"
                           << "SELECT a\nFROM t\nWHERE b = ?\n  AND c = ?" << QStringList{u"b"_s, u"c"_s};
}

void TestSqlParams::positional()
{
    QFETCH(QString, sql);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const TPositionalSql out = toPositionalSql(sql);
    QCOMPARE(out.text, text);
    QCOMPARE(out.names, names);
}

void TestSqlParams::clientCharset_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("accepted"); // the driver's UTF-8 texts need the utf8 family: utf8mb4
    QTest::newRow("utf8 is all of Unicode") << "utf8" << true;
    QTest::newRow("upper case") << "UTF8" << true;
    QTest::newRow("utf8mb3 too") << "utf8mb3" << true;
    QTest::newRow("utf8mb4 as it is") << "utf8mb4" << true;
    QTest::newRow("blanks around") << " utf8 " << true;
    QTest::newRow("gbk garbles Chinese") << "gbk" << false;
    QTest::newRow("latin1") << "latin1" << false;
    QTest::newRow("utf16") << "utf16" << false;
    // The whole setting has to fit, not just its beginning, so nothing can trail behind a valid
    // name.
    QTest::newRow("utf8 with more") << "utf8;SET x=1" << false;
    // An empty setting is refused; it does not fall back to a default.
    QTest::newRow("none") << "" << false;
}

void TestSqlParams::clientCharset()
{
    QFETCH(QString, setting);
    QFETCH(bool, accepted);
    if (accepted) {
        // Every accepted spelling gives the same result, so "utf8" and "utf8mb3" are widened to
        // four-byte UTF-8.
        QCOMPARE(TSqlConnection::clientCharset(setting), QStringLiteral("utf8mb4"));
        return;
    }
    try {
        TSqlConnection::clientCharset(setting);
        QFAIL("a character set outside the utf8 family was accepted");
    } catch (const EDatabaseError &e) {
        // The message must quote the setting as it was given; for the empty one that is an empty
        // pair of quotation marks.
        QVERIFY2(e.message().contains(QStringLiteral("“%1”").arg(setting)), qPrintable(e.message()));
    }
}

// Makes a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestSqlParams)
#include "tst_sql_params.moc"
