#include "database/update_table.h"

#include <QSqlRecord>
#include <QTest>

// Which key identifies a row, from the unique keys the server lists (the lookup itself runs against
// the server in tst_sql_query): the primary key, else the narrowest unique key whose columns the
// select reads, whole and never NULL.
class TestUpdateTable : public QObject
{
    Q_OBJECT

private slots:
    void chooseKey_data();
    void chooseKey();
    void tableWithoutServer();
};

Q_DECLARE_METATYPE(QList<TUpdateTable::TKeyColumn>)

void TestUpdateTable::chooseKey_data()
{
    QTest::addColumn<QList<TUpdateTable::TKeyColumn>>("columns");
    QTest::addColumn<QStringList>("key");

    using C = TUpdateTable::TKeyColumn;
    const QString primary = QStringLiteral("PRIMARY");
    const QString id = QStringLiteral("id");
    const QString code = QStringLiteral("code");
    const QString spec = QStringLiteral("spec");
    QTest::newRow("no unique key") << QList<C>{} << QStringList();
    QTest::newRow("primary key") << QList<C>{{primary, id, false, false}} << QStringList{id};
    QTest::newRow("primary key before a narrower unique key") << QList<C>{{QStringLiteral("a"), code, false, false},
                                                                          {primary, id, false, false},
                                                                          {primary, spec, false, false}}
                                                              << QStringList{id, spec};
    QTest::newRow("primary key the select does not read")
        << QList<C>{{primary, QString(), false, false}, {QStringLiteral("uk"), code, false, false}}
        << QStringList{code};
    QTest::newRow("the narrowest unique key") << QList<C>{{QStringLiteral("a"), id, false, false},
                                                          {QStringLiteral("a"), code, false, false},
                                                          {QStringLiteral("b"), spec, false, false}}
                                              << QStringList{spec};
    QTest::newRow("the first of two as narrow")
        << QList<C>{{QStringLiteral("a"), id, false, false}, {QStringLiteral("b"), code, false, false}}
        << QStringList{id};
    QTest::newRow("a column that may be NULL") << QList<C>{{QStringLiteral("a"), code, true, false}} << QStringList();
    QTest::newRow("over a prefix") << QList<C>{{QStringLiteral("a"), code, false, true}} << QStringList();
    QTest::newRow("one unusable column spoils its key only") << QList<C>{{QStringLiteral("a"), id, false, false},
                                                                         {QStringLiteral("a"), QString(), false, false},
                                                                         {QStringLiteral("b"), code, false, false},
                                                                         {QStringLiteral("b"), spec, false, false}}
                                                             << QStringList{code, spec};
}

void TestUpdateTable::chooseKey()
{
    QFETCH(QList<TUpdateTable::TKeyColumn>, columns);
    QFETCH(QStringList, key);
    QCOMPARE(TUpdateTable::chooseKey(columns), key);
}

void TestUpdateTable::tableWithoutServer()
{
    TUpdateTable table;
    table.setTable(QStringLiteral("yt_paper_tube"), QStringLiteral("pt_id"));
    QCOMPARE(table.table(), QStringLiteral("yt_paper_tube"));
    // Nothing is known before it was read from the server, and nothing is read without a connection.
    table.resolve(nullptr, QSqlRecord());
    QVERIFY(!table.resolved());
    QVERIFY(table.keyFields().isEmpty());
    QCOMPARE(table.maxChars(QStringLiteral("pt_code")), 0);
}

QTEST_APPLESS_MAIN(TestUpdateTable)
#include "tst_update_table.moc"
