#include "database/text_pool.h"

#include <QTest>

#include <limits>

// The texts of a column in one pool: each row reads its own text (a null QString apart from an empty
// one) through inserts, changes and removals, and the pool does not keep what no row uses.
class TestTextPool : public QObject
{
    Q_OBJECT

private slots:
    void textsStayTheirRows();
    void changedTextsAreCompacted();
    void bounds();
};

void TestTextPool::textsStayTheirRows()
{
    TTextPool pool;
    QStringList expected{QStringLiteral("A012"), QString(), QStringLiteral(""), QStringLiteral("纸管🌸")};
    for (const QString &t : std::as_const(expected))
        pool.append(t);
    pool.insert(1, QStringLiteral("中"));
    expected.insert(1, QStringLiteral("中"));
    pool.set(0, QStringLiteral("B"));
    expected[0] = QStringLiteral("B");
    pool.set(3, QString());
    expected[3] = QString();
    pool.remove(2);
    expected.removeAt(2);
    QCOMPARE(pool.size(), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row) {
        QCOMPARE(pool.string(row), expected.at(row));
        QCOMPARE(pool.string(row).isNull(), expected.at(row).isNull());
        QCOMPARE(pool.text(row).isNull(), expected.at(row).isNull());
        QCOMPARE(pool.text(row), QStringView(expected.at(row)));
    }
}

void TestTextPool::changedTextsAreCompacted()
{
    TTextPool pool;
    const QString longText(1000, QLatin1Char('x'));
    for (int row = 0; row < 10; ++row)
        pool.append(QStringLiteral("row %1").arg(row));
    // Each change leaves the old text unused; the pool is written anew before it doubles.
    for (int round = 0; round < 50; ++round) {
        pool.set(round % 10, longText + QString::number(round));
        QVERIFY2(pool.unusedUnits() <= qMax<qsizetype>(4096, pool.units() / 2),
                 qPrintable(QStringLiteral("%1 of %2 units unused").arg(pool.unusedUnits()).arg(pool.units())));
    }
    QVERIFY2(pool.units() <= 2 * 10 * (longText.size() + 2) + 4096, qPrintable(QString::number(pool.units())));
    for (int row = 0; row < 10; ++row)
        QCOMPARE(pool.string(row), longText + QString::number(40 + row));
    // Removed texts are given back as well.
    for (int row = 0; row < 9; ++row)
        pool.remove(0);
    QCOMPARE(pool.size(), 1);
    QCOMPARE(pool.string(0), longText + QString::number(49));
    QVERIFY2(pool.units() <= longText.size() + 2 + 4096, qPrintable(QString::number(pool.units())));
}

void TestTextPool::bounds()
{
    TTextPool pool;
    QVERIFY(pool.fits(0));
    QVERIFY(pool.fits(std::numeric_limits<qint32>::max()));
    // A longer text could not be told by its length; the column keeps such a text as a variant.
    QVERIFY(!pool.fits(qsizetype(std::numeric_limits<qint32>::max()) + 1));
}

QTEST_APPLESS_MAIN(TestTextPool)
#include "tst_text_pool.moc"
