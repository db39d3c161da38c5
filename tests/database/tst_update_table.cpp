/*
 * Checks the choice of a row key and the SQL built from it with hand-made key lists and field
 * records, so no database is needed. The statement tests give the constructor a table name, its
 * columns, a key and a select's fields, then compare the SQL text and the bound values. Rows are
 * plain value lists matched to the select's fields by position, so the fields have to be bound
 * before a row is passed in. Three tests are table-driven: a _data method adds the rows and the
 * method of the same name fetches them. They share selectFields and TableColumns, and a change to
 * either alters the expected SQL.
 */
#include "database/update_table.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QTest>

// Which key identifies a row, from the unique keys the server lists (the lookup itself runs against
// the server in tst_sql_query): the primary key, else the narrowest unique key whose columns the
// select reads, whole and never NULL. And the statements that write a row: only changed columns in
// an update, only columns with a value in an insert, the row found by its key before the change,
// names quoted and every value bound.
class TestUpdateTable : public QObject
{
    Q_OBJECT

private slots:
    void chooseKey_data();
    void chooseKey();
    void tableWithoutServer();
    void statements_data();
    void statements();
    void canWrite_data();
    void canWrite();
    void reread();
    void fieldsReadAgain();
};

// QTest::addColumn and QFETCH carry values by meta-type, so the list type is declared at namespace
// scope before chooseKey_data uses it.
Q_DECLARE_METATYPE(QList<TUpdateTable::TKeyColumn>)

void TestUpdateTable::chooseKey_data()
{
    QTest::addColumn<QList<TUpdateTable::TKeyColumn>>("columns");
    QTest::addColumn<QStringList>("key");

    using C = TUpdateTable::TKeyColumn;
    // The values of a TKeyColumn are, in order, the key's name, the select's field for the column
    // (empty if it is not read), whether it may be NULL and whether the key covers a prefix of it.
    const QString primary = QStringLiteral("PRIMARY");
    const QString id = QStringLiteral("id");
    const QString code = QStringLiteral("code");
    const QString spec = QStringLiteral("spec");
    QTest::newRow("no unique key") << QList<C>{} << QStringList();
    QTest::newRow("primary key") << QList<C>{{primary, id, false, false}} << QStringList{id};
    // The primary key is listed second and has two columns against one for "a", yet it wins. Its
    // fields come back in the order listed: id, then spec.
    QTest::newRow("primary key before a narrower unique key") << QList<C>{{QStringLiteral("a"), code, false, false},
                                                                          {primary, id, false, false},
                                                                          {primary, spec, false, false}}
                                                              << QStringList{id, spec};
    // An empty field name marks a column the select does not read, which rules out even the
    // primary key; the choice then falls to "uk".
    QTest::newRow("primary key the select does not read")
        << QList<C>{{primary, QString(), false, false}, {QStringLiteral("uk"), code, false, false}}
        << QStringList{code};
    // Width is the number of columns: "a" has two and "b" has one, so spec is chosen although "b"
    // is listed last.
    QTest::newRow("the narrowest unique key") << QList<C>{{QStringLiteral("a"), id, false, false},
                                                          {QStringLiteral("a"), code, false, false},
                                                          {QStringLiteral("b"), spec, false, false}}
                                              << QStringList{spec};
    // Both keys have one column, so the order in the list decides and the result stays the same
    // from run to run.
    QTest::newRow("the first of two as narrow")
        << QList<C>{{QStringLiteral("a"), id, false, false}, {QStringLiteral("b"), code, false, false}}
        << QStringList{id};
    // A unique key admits several NULL rows, so such a column cannot identify one row. With no
    // other key the result is an empty list.
    QTest::newRow("a column that may be NULL") << QList<C>{{QStringLiteral("a"), code, true, false}} << QStringList();
    // Two rows may share a whole value's prefix only if the key forbids it, but the full value is
    // what a row is looked up by; such a key is passed over.
    QTest::newRow("over a prefix") << QList<C>{{QStringLiteral("a"), code, false, true}} << QStringList();
    // Columns are judged per key: "a" falls out whole because of its unread second column,
    // although id is readable, and "b" still gives code and spec.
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
    // A null connection leaves the table unresolved without an error, and a caller then sees no
    // key fields.
    QVERIFY(!table.resolved());
    QVERIFY(table.keyFields().isEmpty());
    // 0 stands for a width that is not known, so a caller must not take it as a real limit.
    QCOMPARE(table.maxChars(QStringLiteral("pt_code")), 0);
}

namespace {

// The select reads id, code, note and a computed n; the table has id, code and note.
QSqlRecord selectFields()
{
    // The computed n stands before the last field on purpose: no`te is at position 3 here but at 2
    // in TableColumns. Code that took values by the table's positions would bind n's value
    // instead. The backtick in the name checks that quoting doubles it.
    QSqlRecord fields;
    fields.append(QSqlField(QStringLiteral("id"), QMetaType(QMetaType::UInt)));
    fields.append(QSqlField(QStringLiteral("code"), QMetaType(QMetaType::QString)));
    fields.append(QSqlField(QStringLiteral("n"), QMetaType(QMetaType::LongLong)));
    fields.append(QSqlField(QStringLiteral("no`te"), QMetaType(QMetaType::QString)));
    return fields;
}

// n is left out because it is no column of the table; the statements must skip it.
const QStringList TableColumns{QStringLiteral("id"), QStringLiteral("code"), QStringLiteral("no`te")};

// A null that still has the text type, as opposed to an invalid QVariant.
QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }

} // namespace

void TestUpdateTable::statements_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QVariantList>("row");
    QTest::addColumn<QVariantList>("old");
    QTest::addColumn<QString>("sql"); // empty: no statement
    QTest::addColumn<QVariantMap>("values");

    const QStringList id{QStringLiteral("id")};
    // The old row, in the order of selectFields: id, code, n, no`te.
    const QVariantList stored{7u, QStringLiteral("A01"), 3, QStringLiteral("x")};
    // Only position 1 differs from the stored row, so code becomes :v0 and the unchanged id and
    // no`te stay out of the SET list.
    QTest::newRow("update of one column")
        << int(TUpdateKind::Modify) << id << QVariantList{7u, QStringLiteral("A02"), 3, QStringLiteral("x")} << stored
        << QStringLiteral("UPDATE `tk` SET `code` = :v0 WHERE `id` = :old_key0")
        << QVariantMap{{QStringLiteral("v0"), QStringLiteral("A02")}, {QStringLiteral("old_key0"), 7u}};
    // id changes from 7 to 9 and no`te from "x" to NULL. The SET list takes 9 as :v0, but the
    // WHERE clause binds 7, since the server still holds the row under that value.
    QTest::newRow("a changed key is set; the row is found by the old one")
        << int(TUpdateKind::Modify) << id << QVariantList{9u, QStringLiteral("A01"), 3, nullText()} << stored
        << QStringLiteral("UPDATE `tk` SET `id` = :v0, `no``te` = :v1 WHERE `id` = :old_key0")
        << QVariantMap{
               {QStringLiteral("v0"), 9u}, {QStringLiteral("v1"), nullText()}, {QStringLiteral("old_key0"), 7u}};
    // Only n differs, 3 against 4. As it is no table column, nothing is left to set, and updateRow
    // gives no statement instead of an UPDATE with an empty SET list.
    QTest::newRow("a computed column is not written")
        << int(TUpdateKind::Modify) << id << QVariantList{7u, QStringLiteral("A01"), 4, QStringLiteral("x")} << stored
        << QString() << QVariantMap();
    // The WHERE clause follows the order of the key list, not of the select: code is :old_key0
    // although id comes first in the row.
    QTest::newRow("key over two columns")
        << int(TUpdateKind::Modify) << QStringList{QStringLiteral("code"), QStringLiteral("id")}
        << QVariantList{7u, QStringLiteral("A01"), 3, QStringLiteral("y")} << stored
        << QStringLiteral("UPDATE `tk` SET `no``te` = :v0 WHERE `code` = :old_key0 AND `id` = :old_key1")
        << QVariantMap{{QStringLiteral("v0"), QStringLiteral("y")},
                       {QStringLiteral("old_key0"), QStringLiteral("A01")},
                       {QStringLiteral("old_key1"), 7u}};
    // The null id and no`te are omitted, which lets the server use its own defaults, and n is no
    // table column, so code alone remains. The apostrophe arrives unescaped because the value is
    // bound and not written into the SQL.
    QTest::newRow("insert leaves NULLs to the server")
        << int(TUpdateKind::Insert) << id
        << QVariantList{QVariant(QMetaType(QMetaType::UInt)), QStringLiteral("it's"), 3, nullText()} << QVariantList()
        << QStringLiteral("INSERT INTO `tk` (`code`) VALUES (:v0)")
        << QVariantMap{{QStringLiteral("v0"), QStringLiteral("it's")}};
    // A delete needs no new row; the key value comes from the stored one.
    QTest::newRow("delete by the old key")
        << int(TUpdateKind::Delete) << id << QVariantList() << stored
        << QStringLiteral("DELETE FROM `tk` WHERE `id` = :old_key0") << QVariantMap{{QStringLiteral("old_key0"), 7u}};
}

void TestUpdateTable::statements()
{
    QFETCH(int, kind);
    QFETCH(QStringList, key);
    QFETCH(QVariantList, row);
    QFETCH(QVariantList, old);
    QFETCH(QString, sql);
    QFETCH(QVariantMap, values);

    // The key is passed in here, so the statements can be built without resolve and a connection.
    const TUpdateTable statements(QStringLiteral("tk"), TableColumns, key, selectFields());
    QVERIFY(statements.canWrite());
    std::optional<TStatement> s;
    switch (TUpdateKind(kind)) {
    case TUpdateKind::Modify: s = statements.updateRow(row, old); break;
    case TUpdateKind::Insert: s = statements.insertRow(row); break;
    case TUpdateKind::Delete: s = statements.deleteRow(old); break;
    }
    // An empty sql column means that no statement is expected. Returning in that case keeps the
    // code below from reading an empty optional.
    QCOMPARE(s.has_value(), !sql.isEmpty());
    if (!s)
        return;
    QCOMPARE(s->sql, sql);
    // Comparing the names first catches a surplus value, which the loop over the expected values
    // would pass by.
    QCOMPARE(s->values.keys(), values.keys());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QCOMPARE(s->values.value(it.key()), it.value());
        // Nullness is compared apart from the value, because a null QString equals an empty one
        // and NULL would pass for empty text.
        QCOMPARE(s->values.value(it.key()).isNull(), it.value().isNull());
    }
}

void TestUpdateTable::canWrite_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<bool>("can");

    QTest::newRow("table and key") << QStringLiteral("tk") << QStringList{QStringLiteral("id")} << TableColumns << true;
    QTest::newRow("no table") << QString() << QStringList{QStringLiteral("id")} << TableColumns << false;
    QTest::newRow("no key") << QStringLiteral("tk") << QStringList() << TableColumns << false;
    // pt_id is not among the select's fields, so there would be no old value to find the row by.
    QTest::newRow("key the select does not read")
        << QStringLiteral("tk") << QStringList{QStringLiteral("pt_id")} << TableColumns << false;
    // One table column without a field in the select is enough to refuse writing, even though the
    // key itself is readable.
    QTest::newRow("a column the select no longer reads")
        << QStringLiteral("tk") << QStringList{QStringLiteral("id")}
        << QStringList{QStringLiteral("id"), QStringLiteral("gone")} << false;
}

void TestUpdateTable::canWrite()
{
    QFETCH(QString, table);
    QFETCH(QStringList, key);
    QFETCH(QStringList, columns);
    QFETCH(bool, can);
    QCOMPARE(TUpdateTable(table, columns, key, selectFields()).canWrite(), can);
}

void TestUpdateTable::reread()
{
    const TUpdateTable statements(QStringLiteral("tk"), TableColumns,
                                  QStringList{QStringLiteral("code"), QStringLiteral("id")}, selectFields());
    const QVariantList row{7u, QStringLiteral("A01"), 3, QStringLiteral("x")};
    // The key order is code, id while the row starts with id, so keyOf has to pick positions 1 and
    // 0.
    QCOMPARE(statements.keyOf(row), (QVariantList{QStringLiteral("A01"), 7u}));
    // The select's outer blanks and closing semicolon must go, since it is wrapped as a subquery,
    // where a semicolon would end the statement too early.
    const TStatement s = statements.reread(QStringLiteral("  SELECT * FROM tk WHERE code <> :skip;\n"),
                                           {{QStringLiteral("skip"), QStringLiteral("Z")}}, statements.keyOf(row));
    // The line breaks inside the brackets keep a trailing line comment in the select from
    // swallowing the closing one. MySQL requires the alias tk_row for a derived table.
    QCOMPARE(s.sql, QStringLiteral("SELECT * FROM (\nSELECT * FROM tk WHERE code <> :skip\n) AS tk_row WHERE "
                                   "tk_row.`code` = :tk_row_key0 AND tk_row.`id` = :tk_row_key1"));
    // The select's own parameters are passed on beside the key's, whose tk_row_ prefix keeps the
    // two sets of names apart.
    QCOMPARE(s.values, (QVariantMap{{QStringLiteral("skip"), QStringLiteral("Z")},
                                    {QStringLiteral("tk_row_key0"), QStringLiteral("A01")},
                                    {QStringLiteral("tk_row_key1"), 7u}}));
}

// The statements take the values where the select's fields stand as the data set read them last
// (another select, other positions), not where they stood when the table was read.
void TestUpdateTable::fieldsReadAgain()
{
    TUpdateTable table(QStringLiteral("tk"), TableColumns, QStringList{QStringLiteral("id")}, selectFields());
    QSqlRecord reordered;
    reordered.append(QSqlField(QStringLiteral("no`te"), QMetaType(QMetaType::QString)));
    reordered.append(QSqlField(QStringLiteral("id"), QMetaType(QMetaType::UInt)));
    reordered.append(QSqlField(QStringLiteral("code"), QMetaType(QMetaType::QString)));
    table.bindFields(reordered);
    QVERIFY(table.canWrite());
    // Both rows are in the new order: no`te, id, code. With the earlier positions the key would be
    // read from position 0 and bind "x" instead of 7.
    const std::optional<TStatement> s = table.updateRow({QStringLiteral("y"), 7u, QStringLiteral("A01")},
                                                        {QStringLiteral("x"), 7u, QStringLiteral("A01")});
    QVERIFY(s);
    QCOMPARE(s->sql, QStringLiteral("UPDATE `tk` SET `no``te` = :v0 WHERE `id` = :old_key0"));
    QCOMPARE(s->values, (QVariantMap{{QStringLiteral("v0"), QStringLiteral("y")}, {QStringLiteral("old_key0"), 7u}}));

    QSqlRecord withoutNote;
    withoutNote.append(QSqlField(QStringLiteral("id"), QMetaType(QMetaType::UInt)));
    withoutNote.append(QSqlField(QStringLiteral("code"), QMetaType(QMetaType::QString)));
    table.bindFields(withoutNote);
    QVERIFY(!table.canWrite()); // a column of the table that the select no longer reads
}

QTEST_APPLESS_MAIN(TestUpdateTable)
#include "tst_update_table.moc"
