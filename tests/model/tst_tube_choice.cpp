/*
 * Checks how picked tubes are written into a sheet's two coverings, which colour texts mean "no
 * tube", and how a typed colour is trimmed. applies builds a sheet with old tubes, lets
 * applyTubeChoice change it in place and compares colour and weight of both coverings with the
 * row. The other two tests pass one text each to isNoTube and trimColorText. No database or
 * application object is needed.
 */
#include "tests/model/sheet_columns.h"

#include "model/cy_tech_info.h"
#include "model/tube_choice.h"

#include <QTest>

class TestTubeChoice : public QObject
{
    Q_OBJECT

private slots:
    void applies_data();
    void applies();
    void noTube_data();
    void noTube();
    void trims_data();
    void trims();
};

void TestTubeChoice::applies_data()
{
    // Declares the columns that applies fetches; each row gives double-covered, the two twists,
    // then colour and weight of covering 1 and of covering 2.
    addSheetColumns();

    // The picks are always S "C05"/32 and Z "B02"/36.
    QTest::newRow("double-covered takes the S pick twice") << true << "S"
                                                           << "Z"
                                                           << "C05" << 32 << "C05" << 32;
    QTest::newRow("double-covered ignores the twists") << true << ""
                                                       << ""
                                                       << "C05" << 32 << "C05" << 32;
    QTest::newRow("S and Z") << false << "S"
                             << "Z"
                             << "C05" << 32 << "B02" << 36;
    // Without a twist, covering 2 gets "/" and 0: neither the Z pick nor its old tube may stay
    // there.
    QTest::newRow("S, covering 2 without twist") << false << "S"
                                                 << ""
                                                 << "C05" << 32 << "/" << 0;
    QTest::newRow("both Z") << false << "Z"
                            << "Z"
                            << "B02" << 36 << "B02" << 36;
    // The twist decides, not the position: covering 1 takes the Z pick and covering 2 the S pick.
    QTest::newRow("covering 1 Z, covering 2 S") << false << "Z"
                                                << "S"
                                                << "B02" << 36 << "C05" << 32;
    QTest::newRow("no twists") << false << ""
                               << ""
                               << "/" << 0 << "/" << 0;
    QTest::newRow("lower-case twist is no twist") << false << "s"
                                                  << "z"
                                                  << "/" << 0 << "/" << 0;
}

void TestTubeChoice::applies()
{
    QFETCH(bool, doubleCovered);
    QFETCH(QString, twist1);
    QFETCH(QString, twist2);
    QFETCH(QString, color1);
    QFETCH(int, weight1);
    QFETCH(QString, color2);
    QFETCH(int, weight2);

    TCyTechInfo info;
    info.is_double_covered = doubleCovered;
    info.twist1 = twist1;
    info.twist2 = twist2;
    // Old colours and weights that occur in no expected result, so a covering left untouched fails
    // the comparison.
    info.SetTubeColor1(QStringLiteral("OLD1"));
    info.SetTubeColor2(QStringLiteral("OLD2"));
    info.named_tube_weight1 = 99;
    info.named_tube_weight2 = 98;

    // The rows of applies_data expect exactly these picks; a change here has to be made there too.
    TTubeChoice choice;
    choice.sColor = QStringLiteral("C05");
    choice.sWeight = 32;
    choice.zColor = QStringLiteral("B02");
    choice.zWeight = 36;
    applyTubeChoice(info, choice);

    QCOMPARE(info.TubeColor1(), color1);
    QCOMPARE(info.named_tube_weight1, weight1);
    QCOMPARE(info.TubeColor2(), color2);
    QCOMPARE(info.named_tube_weight2, weight2);
}

void TestTubeChoice::noTube_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("slash") << "/" << true;
    // Just the single "/" counts; a longer text that starts with it is taken as a colour.
    QTest::newRow("two slashes") << "//" << false;
    QTest::newRow("code") << "A01" << false;
    QTest::newRow("full-width slash") << "／" << false;
}

void TestTubeChoice::noTube()
{
    QFETCH(QString, color);
    QFETCH(bool, expected);
    QCOMPARE(isNoTube(color), expected);
}

void TestTubeChoice::trims_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks") << "  A01 "
                            << "A01";
    QTest::newRow("tabs and line ends") << "\tA01\r\n"
                                        << "A01";
    QTest::newRow("inner blank kept") << " A 01 "
                                      << "A 01";
    // QString::trimmed would strip U+3000, which Qt counts as a space; trimColorText has to leave
    // it.
    QTest::newRow("full-width blank kept") << QStringLiteral("A01\u3000") << QStringLiteral("A01\u3000");
    // Leaves the empty text, which isNoTube takes as no tube.
    QTest::newRow("only blanks") << "   "
                                 << "";
    QTest::newRow("chinese") << QStringLiteral(" 红3 ") << QStringLiteral("红3");
}

void TestTubeChoice::trims()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(trimColorText(text), expected);
}

QTEST_APPLESS_MAIN(TestTubeChoice)
#include "tst_tube_choice.moc"
