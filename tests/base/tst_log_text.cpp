// Texts from outside as the log writes them: nothing in them ends a line or hides part of one, and
// every character that is text stays as it is.
#include "base/log_text.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Two tables feed the two log functions. escapes() sends each text through escapedForLog and
// through quotedForLog with its default quote, then escapes both results again; singleQuotes()
// runs quotedForLog with the quote given by the caller.
class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain text unchanged")
            << u"SELECT 1 FROM t WHERE a = 'x'"_s << u"SELECT 1 FROM t WHERE a = 'x'"_s
            << u"\"SELECT 1 FROM t WHERE a = 'x'\""_s;
        QTest::newRow("CR LF and a forged line")
            << u"2309B156\r\n2026-01-01 00:00:00.000 [INFO] ERP 工艺单更新 应答=已更新"_s
            << u"2309B156\\r\\n2026-01-01 00:00:00.000 [INFO] ERP 工艺单更新 应答=已更新"_s
            << u"\"2309B156\\r\\n2026-01-01 00:00:00.000 [INFO] ERP 工艺单更新 应答=已更新\""_s;
        // Here the two functions differ: escapedForLog leaves the quote and the backslash alone,
        // quotedForLog puts a backslash before both, so that a quote inside the text cannot be
        // taken for the closing one.
        QTest::newRow("quote and backslash") << u"a\"b\\c"_s << u"a\"b\\c"_s << u"\"a\\\"b\\\\c\""_s;
        QTest::newRow("tab, NUL, DEL, C1 next line")
            << u"a\tb"_s + QChar(0) + QChar(0x7F) + QChar(0x85) << u"a\\tb\\u0000\\u007f\\u0085"_s
            << u"\"a\\tb\\u0000\\u007f\\u0085\""_s;
        QTest::newRow("vertical tab, form feed")
            << u"a\vb\fc"_s << u"a\\u000bb\\u000cc"_s << u"\"a\\u000bb\\u000cc\""_s;
        QTest::newRow("line and paragraph separators")
            << u"a"_s + QChar(0x2028) + u"b"_s + QChar(0x2029) << u"a\\u2028b\\u2029"_s << u"\"a\\u2028b\\u2029\""_s;
        QTest::newRow("right-to-left override")
            << u"A"_s + QChar(0x202E) + u"50"_s << u"A\\u202e50"_s << u"\"A\\u202e50\""_s;
        QTest::newRow("lone surrogates") << u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00) << u"a\\ud800b\\udc00"_s
                                         << u"\"a\\ud800b\\udc00\""_s;
        // There is no next unit to look at here, so the test for a pair must not read past the
        // end.
        QTest::newRow("high surrogate at the end") << u"a"_s + QChar(0xD83C) << u"a\\ud83c"_s << u"\"a\\ud83c\""_s;
        // These characters are surrogate pairs in a QString (𠀋 is D840 DC0B). A half is escaped
        // only when its partner is missing.
        QTest::newRow("emoji and CJK extension B") << u"2312🌸01 Q𠀋"_s << u"2312🌸01 Q𠀋"_s << u"\"2312🌸01 Q𠀋\""_s;
        QTest::newRow("empty") << QString() << QString() << u"\"\""_s;
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QFETCH(QString, quoted);
        QCOMPARE(escapedForLog(text), escaped);
        QCOMPARE(quotedForLog(text), quoted);
        // Escaping what is escaped changes nothing: the logger escapes every line once more.
        QCOMPARE(escapedForLog(escapedForLog(text)), escaped);
        // This holds because escapedForLog leaves backslashes alone; otherwise the \r written by
        // the first pass would become \\r in the second.
        QCOMPARE(escapedForLog(quoted), quoted);
    }

    // The statement log quotes its text parameters with single quotes: that quote is escaped, the
    // double one is not.
    void singleQuotes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("quote") << u"红'纸管"_s << u"'红\\'纸管'"_s;
        QTest::newRow("double quote and backslash") << u"a\"b\\"_s << u"'a\"b\\\\'"_s;
        // The quote after x would close the parameter and the break would start a line of its own.
        // Escaped, both stay inside one quoted text on one line.
        QTest::newRow("forged statement line") << u"x'\r\n2026-01-01 00:00:00.000 [DEBUG] DATABASE > newcrm: [Commit]"_s
                                               << u"'x\\'\\r\\n2026-01-01 00:00:00.000 [DEBUG] DATABASE > newcrm: "
                                                  "[Commit]'"_s;
    }
    void singleQuotes()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(quotedForLog(text, u'\''), quoted);
    }
};

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_log_text.moc"
