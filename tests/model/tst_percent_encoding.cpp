/*
 * Checks percentEncode, which turns text into percent-escaped UTF-8 bytes, and percentDecode,
 * which turns such bytes back into raw UTF-8. Qt Test runs encode, decode and roundTrip once for
 * each row that the slot of the same name with _data has filled, so the names in QFETCH must match
 * the columns added there. everyAsciiByte needs no table: it works out the expected code of each
 * byte below 0x80 itself. roundTrip joins the two functions.
 */
#include "model/percent_encoding.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestPercentEncoding : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void everyAsciiByte();
    void decode_data();
    void decode();
    void roundTrip_data();
    void roundTrip();
};

void TestPercentEncoding::encode_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("blank") << QStringLiteral(" ") << QByteArray("%20");
    QTest::newRow("no tube") << QStringLiteral("/") << QByteArray("%2F");
    QTest::newRow("chinese") << QStringLiteral("红") << QByteArray("%E7%BA%A2");
    QTest::newRow("code and rest") << QStringLiteral("A12红") << QByteArray("A12%E7%BA%A2");
    QTest::newRow("ranges kept") << QStringLiteral("100-200,201-300") << QByteArray("100-200,201-300");
    QTest::newRow("letters kept") << QStringLiteral("AZaz09") << QByteArray("AZaz09");
    QTest::newRow("tab") << QStringLiteral("\t") << QByteArray("%09");
    // A string of one character with code 0, not an empty one: the encoder has to go by length and
    // not stop at a terminator.
    QTest::newRow("nul") << QString(QChar(0)) << QByteArray("%00");
    QTest::newRow("del") << QString(QChar(0x7F)) << QByteArray("%7F");
    // U+00A0 is one character but two bytes in UTF-8, hence two escapes; a Latin-1 conversion
    // would give %A0 alone.
    QTest::newRow("latin-1 above del") << QString(QChar(0xA0)) << QByteArray("%C2%A0");
    QTest::newRow("kept punctuation") << QStringLiteral("!$'()*,-.") << QByteArray("!$'()*,-.");
    QTest::newRow("mixed") << QStringLiteral("a b&c=d") << QByteArray("a%20b%26c%3Dd");

    // Every character of the reserved list on its own, with its upper-case code.
    const QByteArray reserved = "\"#%&+/:;<=>?@[\\]^_`{|}~";
    for (const char c : reserved) {
        // No padding is needed, as the lowest code in the list is 0x22: "/" is 0x2F, which gives
        // "2f" and then "%2F".
        const QByteArray expected = '%' + QByteArray::number(uchar(c), 16).toUpper();
        QTest::addRow("reserved %s", QByteArray(1, c).constData()) << QString(QLatin1Char(c)) << expected;
    }
}

void TestPercentEncoding::encode()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(percentEncode(value), expected);
}

// Outside the reserved list, printable ASCII passes through and everything else is encoded.
void TestPercentEncoding::everyAsciiByte()
{
    // Must hold the same characters as the list in encode_data.
    const QByteArray reserved = "\"#%&+/:;<=>?@[\\]^_`{|}~";
    // Stops before 0x80, where a character takes more than one UTF-8 byte and the one-escape
    // formula below no longer holds.
    for (int b = 0; b < 0x80; ++b) {
        const QString value{QChar(char16_t(b))};
        const bool kept = b > 0x20 && b < 0x7F && !reserved.contains(char(b));
        // Codes below 0x10 have one hex digit and need the zero: 9 gives "9", then "09", then
        // "%09".
        const QByteArray expected =
            kept ? QByteArray(1, char(b)) : '%' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        QVERIFY2(percentEncode(value) == expected, qPrintable(QString::number(b, 16)));
    }
}

void TestPercentEncoding::decode_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("{\"a\":1}") << QByteArray("{\"a\":1}");
    QTest::newRow("upper hex") << QByteArray("%7B%22") << QByteArray("{\"");
    QTest::newRow("lower hex") << QByteArray("%7b%2f") << QByteArray("{/");
    QTest::newRow("utf-8") << QByteArray("%E7%BA%A2") << u"红"_s.toUtf8();
    // A percent sign without two hex digits after it is dropped, and whatever follows it stays.
    QTest::newRow("lone percent") << QByteArray("%") << QByteArray();
    QTest::newRow("percent at end") << QByteArray("100%") << QByteArray("100");
    QTest::newRow("one digit") << QByteArray("%4") << QByteArray("4");
    QTest::newRow("not hex") << QByteArray("%zz") << QByteArray("zz");
    QTest::newRow("second not hex") << QByteArray("%4G") << QByteArray("4G");
    // The first sign is followed by "%4", so it alone is dropped; the second still starts a full
    // escape, and 0x41 is "A".
    QTest::newRow("double percent") << QByteArray("a%%41") << QByteArray("aA");
    QTest::newRow("plus stays") << QByteArray("a+b") << QByteArray("a+b");
    QTest::newRow("encoded plus") << QByteArray("%2B") << QByteArray("+");
    // The length is given because the constructor would otherwise stop at the zero byte and expect
    // just "x".
    QTest::newRow("nul byte") << QByteArray("x%00y") << QByteArray("x\0y", 3);
}

void TestPercentEncoding::decode()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, expected);
    QCOMPARE(percentDecode(encoded), expected);
}

void TestPercentEncoding::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("json") << QStringLiteral("{\"status\":\"n\",\"error\":\"工艺单 #12 不存在 100%\"}");
    QTest::newRow("reserved") << QStringLiteral("\"#%&+/:;<=>?@[\\]^_`{|}~ \t");
}

void TestPercentEncoding::roundTrip()
{
    QFETCH(QString, value);
    // The decoder gives bytes, so the text is compared in its UTF-8 form.
    QCOMPARE(percentDecode(percentEncode(value)), value.toUtf8());
}

QTEST_APPLESS_MAIN(TestPercentEncoding)
#include "tst_percent_encoding.moc"
