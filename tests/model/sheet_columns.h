#pragma once

#include <QTest>

// The columns that describe a sheet's coverings and tube picks, shared by the data tables of the
// process-sheet tests.
inline void addSheetColumns()
{
    QTest::addColumn<bool>("doubleCovered");
    QTest::addColumn<QString>("twist1");
    QTest::addColumn<QString>("twist2");
    QTest::addColumn<QString>("color1");
    QTest::addColumn<int>("weight1");
    QTest::addColumn<QString>("color2");
    QTest::addColumn<int>("weight2");
}
