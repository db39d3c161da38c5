// The plain sentence put before a database error's own text: one row per error number the program
// explains, with the server's text as MariaDB and MySQL word it, with and without what a data set
// knows of its fields.

#include "erp/error_sentences.h"

#include <QSqlField>
#include <QTest>

namespace {

// What the catalogue's data set knows: captions and limits of its fields, and the refused row.
TErrorContext catalogueContext()
{
    // Both callables are local lambdas without captures, so the returned context can outlive this
    // function. The facts are listed as caption, longest length in characters, then allowed range;
    // 0 and an empty range mean that limit is not known.
    TErrorContext context;
    context.field = [](const QString &column) {
        // This field has a length limit but no range. The 1406 rows turn the 30 into "最多 30 个字符".
        if (column == u"pt_code")
            return TFieldFacts{QStringLiteral("纸管颜色代码"), 30, {}};
        // The range is ready-made text that goes into sentences as it stands: 1264 and 1366 put it
        // after "只能是", and 1265 also adds "的整数".
        if (column == u"pt_weight")
            return TFieldFacts{QStringLiteral("纸管克重"), 0, QStringLiteral("0 到 65535")};
        // With a caption but neither limit, this field shows that a sentence drops its limit
        // clause instead of printing 0 or an empty range.
        if (column == u"pt_spec")
            return TFieldFacts{QStringLiteral("纸管规格"), 0, {}};
        // Columns of the usage history as a view shows them.
        if (column == u"apply_date")
            return TFieldFacts{QStringLiteral("启用日期"), 0, {}};
        if (column == u"rec_time")
            return TFieldFacts{QStringLiteral("录入时间"), 0, {}};
        // An unlisted column yields empty facts, so the lookup answers for any name and signals
        // "not known" by the empty caption.
        return TFieldFacts{};
    };
    // This goes from a refused value back to the column holding it. The key name
    // uk_paper_tube_code is not a column, so the A01 row can get its caption only from here; any
    // other value returns an empty name.
    context.columnHolding = [](const QString &value) {
        return value == u"A01" ? QStringLiteral("pt_code") : QString();
    };
    return context;
}

// Captions only: a key named after its column still tells the field.
TErrorContext labelsOnly()
{
    TErrorContext context = catalogueContext();
    // Without the value lookup, the B7 row can reach its caption only through the column name at
    // the end of its key, yt_paper_tube.pt_code.
    context.columnHolding = nullptr;
    return context;
}

// Rows carry a context as a short name, which keeps the data column a plain QString. A name not
// listed here, including the empty one, gives a context with no field facts. A misspelt name
// therefore raises no error; it just runs the row without facts.
TErrorContext contextNamed(const QString &name)
{
    if (name == u"catalogue")
        return catalogueContext();
    if (name == u"labels")
        return labelsOnly();
    return {};
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, calling the test once per row. Renaming one of a pair without the other breaks that link.
class TestErrorSentences : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        // The column names and types here must match the QFETCH calls in table(), and the values
        // in a row must follow this order. Plain literals can fill the QString columns because Qt
        // Test converts them.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("serverText");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("sentence");

        const QString erp = QStringLiteral("127.0.0.1");
        // This is the common tail of the sentences for lost or refused connections, the 2002,
        // 2003, 2006 and 2013 rows; a change of wording is made once here.
        const QString reconnect = QStringLiteral("，程序会在下一次操作时重新连接");

        // The value A01 is cut from the server's text, columnHolding maps it to pt_code, and field
        // gives the caption, so the sentence reads caption, value, "已经存在".
        QTest::newRow("1062 in the catalogue")
            << 1062 << "Duplicate entry 'A01' for key 'uk_paper_tube_code'" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管颜色代码 A01 已经存在");
        QTest::newRow("1062 key named after its column (MySQL 8)")
            << 1062 << "Duplicate entry 'B7' for key 'yt_paper_tube.pt_code'" << erp << 33066 << "root"
            << "labels" << QStringLiteral("纸管颜色代码 B7 已经存在");
        // With no facts the value stands alone, and the key's name does not appear in the
        // sentence.
        QTest::newRow("1062 without field facts")
            << 1062 << "Duplicate entry 'R2' for key 'uk_rewind_cy_no'" << erp << 33066 << "root"
            << "" << QStringLiteral("R2 已经存在");
        // The value itself contains a quote. Reading only up to the next quote would give O
        // instead of O'Neil.
        QTest::newRow("1062 value with quotes")
            << 1062 << "Duplicate entry 'O'Neil' for key 'uk_x'" << erp << 33066 << "root"
            << "" << QStringLiteral("O'Neil 已经存在");
        // Facts are available here, but columnHolding knows only A01 and PRIMARY names no column,
        // so no caption may be put before the value.
        QTest::newRow("1062 Chinese value")
            << 1062 << QStringLiteral("Duplicate entry '红色' for key 'PRIMARY'") << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("红色 已经存在");
        // When the text does not have the expected form, the error number alone still selects a
        // general sentence.
        QTest::newRow("1062 unknown wording") << 1062 << "Doppelter Eintrag" << erp << 33066 << "root"
                                              << "catalogue" << QStringLiteral("这个值已经存在");

        QTest::newRow("1406 with its limit")
            << 1406 << "Data too long for column 'pt_code' at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管颜色代码太长：最多 30 个字符");
        QTest::newRow("1406 limit unknown")
            << 1406 << "Data too long for column 'pt_spec' at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管规格太长");
        // Without a caption the column's own name is shown in quotes after "字段", so the user still
        // has something to report.
        QTest::newRow("1406 field unknown")
            << 1406 << "Data too long for column 'cy_spec' at row 1" << erp << 33066 << "root"
            << "" << QStringLiteral("字段“cy_spec”太长");
        QTest::newRow("1264 with its range")
            << 1264 << "Out of range value for column 'pt_weight' at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管克重超出了范围：只能是 0 到 65535");
        QTest::newRow("1264 field unknown")
            << 1264 << "Out of range value for column 'pt_weight_s' at row 1" << erp << 33066 << "root"
            << "" << QStringLiteral("字段“pt_weight_s”超出了范围");

        // What a strict session refuses, as MariaDB (the test server) and MySQL 5.6 (the plant's)
        // word it.
        QTest::newRow("1364 new row without its code")
            << 1364 << "Field 'pt_code' doesn't have a default value" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管颜色代码不能为空，请填写");
        QTest::newRow("1364 field unknown")
            << 1364 << "Field 'cy_no' doesn't have a default value" << erp << 33066 << "root"
            << "" << QStringLiteral("字段“cy_no”不能为空，请填写");
        // No column can be read from this text, so even the catalogue's facts cannot name the
        // field.
        QTest::newRow("1364 unknown wording") << 1364 << "Feld hat keinen Standardwert" << erp << 33066 << "root"
                                              << "catalogue" << QStringLiteral("有必须填写的内容没有填写");
        QTest::newRow("1048 cleared weight") << 1048 << "Column 'pt_weight' cannot be null" << erp << 33066 << "root"
                                             << "catalogue" << QStringLiteral("纸管克重不能为空，请填写");
        // The column is given here as three backquoted parts, of which only the last, pt_weight,
        // is looked up. The next row uses plain quotes and must give the same sentence.
        QTest::newRow("1366 not a number (MariaDB)")
            << 1366 << "Incorrect integer value: 'abc' for column `newcrm`.`yt_paper_tube`.`pt_weight` at row 1" << erp
            << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管克重的值“abc”不是数字：只能是 0 到 65535");
        QTest::newRow("1366 not a number (MySQL)")
            << 1366 << "Incorrect integer value: 'abc' for column 'pt_weight' at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管克重的值“abc”不是数字：只能是 0 到 65535");
        // An empty value is still a value: it appears as “” and is not mistaken for text that
        // could not be read.
        QTest::newRow("1366 decimal, field unknown")
            << 1366 << "Incorrect decimal value: '' for column `newcrm`.`t`.`net_weight` at row 1" << erp << 33066
            << "root"
            << "" << QStringLiteral("字段“net_weight”的值“”不是数字");
        // The word "string" in the server's text selects a different sentence from "integer" or
        // "decimal". The escaped bytes are left out of it, since they would mean nothing to the
        // user.
        QTest::newRow("1366 a character the column cannot hold")
            << 1366
            << "Incorrect string value: '\\xF0\\x9F\\x8C\\xB8' for column `newcrm`.`yt_paper_tube`.`pt_spec` at row 1"
            << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管规格含有数据库不能保存的字符（例如表情符号）");
        // A value that looks like a column name comes before the column the server names.
        QTest::newRow("1366 value naming a column")
            << 1366 << "Incorrect integer value: 'x' for column 'pt_code' for column 'pt_weight' at row 1" << erp
            << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管克重的值“x' for column 'pt_code”不是数字：只能是 0 到 65535");
        QTest::newRow("1366 unknown wording") << 1366 << "Falscher Wert" << erp << 33066 << "root"
                                              << "catalogue" << QStringLiteral("输入的值不正确");
        // The type word in the server's text picks the ending: date gives 日期, datetime gives 日期时间
        // and time gives 时间, as the next two rows show.
        QTest::newRow("1292 date (MariaDB)")
            << 1292
            << "Incorrect date value: '2026-13-01' for column `newcrm`.`yt_paper_tube_usage`.`apply_date` at row 1"
            << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("启用日期的值“2026-13-01”不是正确的日期");
        QTest::newRow("1292 datetime (MySQL)")
            << 1292 << "Incorrect datetime value: '2026-10-01 25:00' for column 'rec_time' at row 1" << erp << 33066
            << "root"
            << "catalogue" << QStringLiteral("录入时间的值“2026-10-01 25:00”不是正确的日期时间");
        QTest::newRow("1292 time, field unknown")
            << 1292 << "Incorrect time value: '25:61' for column 'shift_start' at row 1" << erp << 33066 << "root"
            << "" << QStringLiteral("字段“shift_start”的值“25:61”不是正确的时间");
        // This text names no column, so the sentence has only the value to show, whatever the
        // context knows.
        QTest::newRow("1292 compared with a number")
            << 1292 << "Truncated incorrect DOUBLE value: 'abc'" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("值“abc”不正确");
        // The text for 1265 names the column but not the value, so the sentence cannot quote what
        // was typed, as the 1366 ones do.
        QTest::newRow("1265 part of a number")
            << 1265 << "Data truncated for column 'pt_weight' at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管克重的值不正确：只能是 0 到 65535 的整数");
        QTest::newRow("1265 field without a range")
            << 1265 << "Data truncated for column 'pt_spec' at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管规格的值不正确");
        QTest::newRow("1265 unknown wording") << 1265 << "Daten abgeschnitten" << erp << 33066 << "root"
                                              << "" << QStringLiteral("输入的值不正确");
        // The quoting of the column must not matter for 1406 either: the expected sentence equals
        // that of the plainly quoted row.
        QTest::newRow("1406 column named the MariaDB way")
            << 1406 << "Data too long for column `newcrm`.`yt_paper_tube`.`pt_code` at row 1" << erp << 33066 << "root"
            << "catalogue" << QStringLiteral("纸管颜色代码太长：最多 30 个字符");

        // The address in the sentence comes from the host and port of the row. The server's text
        // has no port, so 33066 could not be taken from it.
        QTest::newRow("2002 cannot connect")
            << 2002 << "Can't connect to server on '127.0.0.1' (115) QMYSQL: Unable to connect" << erp << 33066
            << "root"
            << "" << QStringLiteral("无法连接 ERP 数据库服务器 127.0.0.1:33066") + reconnect;
        QTest::newRow("2003 cannot connect")
            << 2003 << "Can't connect to MySQL server on '10.0.0.5' (111)"
            << "10.0.0.5" << 3306 << "root"
            << "" << QStringLiteral("无法连接 ERP 数据库服务器 10.0.0.5:3306") + reconnect;
        QTest::newRow("2006 gone away") << 2006 << "MySQL server has gone away" << erp << 33066 << "root"
                                        << ""
                                        << QStringLiteral("无法连接 ERP 数据库服务器 127.0.0.1:33066") + reconnect;
        // An IPv6 address gets brackets, because without them the colon before the port could not
        // be told from those of the address.
        QTest::newRow("2013 lost, IPv6 server")
            << 2013 << "Lost connection to server during query"
            << "::1" << 33066 << "root"
            << "" << QStringLiteral("无法连接 ERP 数据库服务器 [::1]:33066") + reconnect;
        // With an empty host and port 0 the address is left out altogether, so no stray ":0"
        // appears.
        QTest::newRow("2013 server unknown") << 2013 << "Lost connection to server during query"
                                             << "" << 0 << ""
                                             << "" << QStringLiteral("无法连接 ERP 数据库服务器") + reconnect;

        QTest::newRow("1045 access denied")
            << 1045 << "Access denied for user 'root'@'10.0.0.9' (using password: YES)"
            << "10.0.0.5" << 33066 << "root"
            << ""
            << QStringLiteral(
                   "ERP 数据库服务器 10.0.0.5:33066 拒绝了用户 root 的登录（用户名或密码不对），请检查 settings.ini");
        // No user is given with the connection here, so the name erp is read from the server's
        // text.
        QTest::newRow("1045 user from the server's text")
            << 1045 << "Access denied for user 'erp'@'localhost' (using password: NO)"
            << "" << 0 << ""
            << "" << QStringLiteral("ERP 数据库服务器拒绝了用户 erp 的登录（用户名或密码不对），请检查 settings.ini");

        // Lock wait and deadlock share one sentence, since the user's remedy is the same: try
        // again a little later.
        QTest::newRow("1205 lock wait") << 1205 << "Lock wait timeout exceeded; try restarting transaction" << erp
                                        << 33066 << "root"
                                        << "" << QStringLiteral("数据正被其他人修改，请稍后重试");
        QTest::newRow("1213 deadlock") << 1213 << "Deadlock found when trying to get lock; try restarting transaction"
                                       << erp << 33066 << "root"
                                       << "catalogue" << QStringLiteral("数据正被其他人修改，请稍后重试");

        // The rest keep their own text alone.
        QTest::newRow("1644 a trigger's refusal") << 1644 << "B1 is locked" << erp << 33066 << "root"
                                                  << "catalogue" << QString();
        // An empty sentence is the sign for "nothing to add"; table() then expects the server's
        // text unchanged.
        QTest::newRow("1146 no such table") << 1146 << "Table 'newcrm.x' doesn't exist" << erp << 33066 << "root"
                                            << "" << QString();
        QTest::newRow("no number") << 0 << "数据集 q 没有打开"
                                   << "" << 0 << ""
                                   << "" << QString();
    }
    void table()
    {
        QFETCH(int, code);
        QFETCH(QString, serverText);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, context);
        QFETCH(QString, sentence);
        const TDbServer server{host, port, user};
        // The sentence is first checked alone, so a failure here points to the wording and not to
        // the way the two texts are joined below.
        QCOMPARE(errorSentence(code, serverText, server, contextNamed(context)), sentence);

        // The user reads the sentence first; the server's text follows for the administrator.
        const EDatabaseError error(serverText, code, server);
        const QString shown = plainErrorText(error, contextNamed(context));
        // A line break separates the two texts only when there is a sentence. For code 1146 the
        // result is the bare server text, without an empty first line.
        QCOMPARE(shown, sentence.isEmpty() ? serverText : sentence + u'\n' + serverText);
    }

    // The function under test takes no argument and finds the exception being handled by itself,
    // so it has to be called inside the catch block.
    void currentErrorOfAnyKind()
    {
        try {
            // Neither a server nor a context is given, which suits 1213 because its sentence needs
            // no field and no address.
            throw EDatabaseError(QStringLiteral("Deadlock found"), 1213);
        } catch (...) {
            QCOMPARE(currentPlainErrorText(), QStringLiteral("数据正被其他人修改，请稍后重试\nDeadlock found"));
        }
        try {
            // This error carries no number, so its message is expected back alone.
            throw EAppError(QStringLiteral("坏了"));
        } catch (...) {
            QCOMPARE(currentPlainErrorText(), QStringLiteral("坏了"));
        }
    }

    void factsOfResultColumns_data()
    {
        // The type travels as an int holding a QMetaType id, and the test turns it back into a
        // QMetaType when it builds the field.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("length"); // as the client library reports it: bytes for text
        QTest::addColumn<QString>("charset");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("range");
        // For integers the range follows from the type, here 0 to 2^16 - 1. The reported length of
        // 5 must not turn into a character limit, so maxChars stays 0.
        QTest::newRow("unsigned 16-bit") << int(QMetaType::UShort) << 5 << "utf8" << 0 << QStringLiteral("0 到 65535");
        QTest::newRow("signed 16-bit") << int(QMetaType::Short) << 6 << "utf8" << 0
                                       << QStringLiteral("-32768 到 32767");
        QTest::newRow("unsigned 32-bit") << int(QMetaType::UInt) << 10 << "utf8" << 0
                                         << QStringLiteral("0 到 4294967295");
        // The setting "utf8" means utf8mb4: four bytes a character.
        QTest::newRow("30 characters, utf8") << int(QMetaType::QString) << 120 << "utf8" << 30 << QString();
        // 120 bytes divided by 4 gives 30 characters. Counting three bytes for this set would give
        // 40, which the row rules out.
        QTest::newRow("30 characters, utf8mb3 (taken as utf8mb4 too)")
            << int(QMetaType::QString) << 120 << "utf8mb3" << 30 << QString();
        // The set's name is in capitals here, so the comparison has to ignore case.
        QTest::newRow("30 characters, utf8mb4") << int(QMetaType::QString) << 120 << "UTF8MB4" << 30 << QString();
        // A set outside the utf8 family never makes a session: nothing is claimed about its length.
        QTest::newRow("a character set the program refuses")
            << int(QMetaType::QString) << 60 << "gbk" << 0 << QString();
        // A length of -1 means unknown and must end as 0, the mark for "no limit known", not as a
        // negative limit.
        QTest::newRow("text of unknown length") << int(QMetaType::QString) << -1 << "utf8" << 0 << QString();
        // A date has a length too, but it is neither text nor an integer, so no limit and no range
        // may be derived from it.
        QTest::newRow("date") << int(QMetaType::QDate) << 10 << "utf8" << 0 << QString();
    }
    void factsOfResultColumns()
    {
        QFETCH(int, type);
        QFETCH(int, length);
        QFETCH(QString, charset);
        QFETCH(int, maxChars);
        QFETCH(QString, range);
        QSqlField field(QStringLiteral("f"), QMetaType(type));
        field.setLength(length);
        // The caption is passed in separately and must come back unchanged; the field's own name,
        // f, must not replace it.
        const TFieldFacts facts = fieldFacts(field, QStringLiteral("标签"), charset);
        QCOMPARE(facts.label, QStringLiteral("标签"));
        QCOMPARE(facts.maxChars, maxChars);
        QCOMPARE(facts.range, range);
    }

    void erpHttpSentences()
    {
        // The waiting time is put into the sentence as a number of seconds. Silence does not prove
        // that the update failed, so the text tells the user to refresh and check.
        QCOMPARE(erpNoAnswerSentence(30), QStringLiteral("ERP 在 30 秒内没有回答：工艺单可能已经更新，请刷新后核对"));
        QCOMPARE(erpRefusedSentence(QStringLiteral("工艺单不存在 7")),
                 QStringLiteral("ERP 拒绝了这次更新：工艺单不存在 7"));
    }
};

// This main function creates no application object, so tests added here cannot rely on one, for
// example for an event loop.
QTEST_APPLESS_MAIN(TestErrorSentences)
#include "tst_error_sentences.moc"
