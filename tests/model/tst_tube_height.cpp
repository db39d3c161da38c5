// Reading a tube's height from the end of its specification.

#include "model/tube_height.h"

#include <QTest>

// The rows fix the rule: the height is the number after the last ×, x, X or *, with blanks allowed
// before and after it. It must end the text and be above zero, otherwise tubeHeight returns no
// value.
class TestTubeHeight : public QObject
{
    Q_OBJECT

private slots:
    void height_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<int>("height"); // -1: no readable height
        QTest::newRow("multiplication sign") << QStringLiteral("Φ54×170") << 170;
        QTest::newRow("small x") << QStringLiteral("Φ54x170") << 170;
        QTest::newRow("capital X") << QStringLiteral("Φ54X120") << 120;
        QTest::newRow("asterisk") << QStringLiteral("54*170") << 170;
        QTest::newRow("padding after") << QStringLiteral("Φ54×170 ") << 170;
        QTest::newRow("blank after the sign") << QStringLiteral("Φ54× 230") << 230;
        QTest::newRow("three parts, last counts") << QStringLiteral("54×5×290") << 290;
        // Read as decimal; taken as octal, 0170 would be 120.
        QTest::newRow("leading zero") << QStringLiteral("Φ54×0170") << 170;
        QTest::newRow("diameter only") << QStringLiteral("Φ54") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("chinese text") << QStringLiteral("纸管规格A") << -1;
        QTest::newRow("sign without number") << QStringLiteral("Φ54×") << -1;
        QTest::newRow("unit after the number") << QStringLiteral("Φ54×170mm") << -1;
        QTest::newRow("decimal") << QStringLiteral("Φ54×170.5") << -1;
        QTest::newRow("zero") << QStringLiteral("Φ54×0") << -1;
        // Above 2147483647, the largest 32-bit int, so it must give no height instead of a wrapped
        // number.
        QTest::newRow("too long a number") << QStringLiteral("Φ54×1234567890123") << -1;
        // Unicode counts these as digits too, but only ASCII digits make a height.
        QTest::newRow("full-width digits") << QStringLiteral("Φ54×１７０") << -1;
        QTest::newRow("number without a sign") << QStringLiteral("Φ54 170") << -1;
    }
    void height()
    {
        QFETCH(QString, spec);
        QFETCH(int, height);
        const std::optional<int> got = tubeHeight(spec);
        // A missing height becomes -1 here, to match the rows without a readable one.
        QCOMPARE(got.value_or(-1), height);
    }
};

QTEST_GUILESS_MAIN(TestTubeHeight)
#include "tst_tube_height.moc"
