/*
 * Registers lists of privilege names under a scratch module and reads yt_sys_priv back through
 * separate direct connections. init() clears the scratch rows and remembers the rows of the other
 * modules; cleanup() clears again and compares those others, so each test also proves that it left
 * them alone. The tests cover a repeated, a shorter, an empty and a refused registration.
 */
#include "tests/support/test_erp.h"

#include "erp/privileges.h"

#include "database/db_error.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

// The privilege registration: all rows of one module replaced at once, or nothing changed.
class TestPrivileges : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fillPrivilegeList();
    void registerTwice();
    void emptyListDeletes();
    void failureChangesNothing_data();
    void failureChangesNothing();

private:
    QList<QVariantList> moduleRows(const QString &module);
    QList<QVariantList> otherRows();
    static QList<QVariantList> expectedRows(const QString &module, const QStringList &names);

    // The name must start with tk_test_: init() and cleanup() delete by that prefix, and
    // otherRows() leaves it out.
    const QString m_module = QStringLiteral("tk_test_筒芯管家");
    QList<QVariantList> m_others;
};

QList<QVariantList> TestPrivileges::moduleRows(const QString &module)
{
    return TestErp::Direct().rows(
        QStringLiteral("SELECT module_name, disp_ord, priv_name, full_priv_name FROM yt_sys_priv "
                       "WHERE module_name = ? ORDER BY disp_ord"),
        {module});
}

QList<QVariantList> TestPrivileges::otherRows()
{
    return TestErp::Direct().rows(
        QStringLiteral("SELECT module_name, disp_ord, priv_name, full_priv_name FROM yt_sys_priv "
                       "WHERE module_name NOT LIKE 'tk\\_test\\_%' ORDER BY module_name, disp_ord"));
}

QList<QVariantList> TestPrivileges::expectedRows(const QString &module, const QStringList &names)
{
    QList<QVariantList> rows;
    // The display order is the position in the list, from 0, and the full name joins module and
    // name with a dot.
    for (int i = 0; i < names.size(); ++i)
        rows << QVariantList{module, i, names[i], module + QLatin1Char('.') + names[i]};
    return rows;
}

void TestPrivileges::init()
{
    // The backslash makes each underscore literal; a bare one in LIKE matches any single
    // character.
    TestErp::Direct().exec(QStringLiteral("DELETE FROM yt_sys_priv WHERE module_name LIKE 'tk\\_test\\_%'"));
    m_others = otherRows();
    // With no rows of other modules, the comparison in cleanup() would prove nothing.
    QVERIFY(!m_others.isEmpty());
}

void TestPrivileges::cleanup()
{
    TestErp::Direct().exec(QStringLiteral("DELETE FROM yt_sys_priv WHERE module_name LIKE 'tk\\_test\\_%'"));
    // Other modules' rows are never touched.
    QCOMPARE(otherRows(), m_others);
}

void TestPrivileges::fillPrivilegeList()
{
    // The entry already in the list shows that FillPrivilegeList() appends and does not clear.
    QStringList list{QStringLiteral("已有")};
    FillPrivilegeList(list);
    QCOMPARE(list, (QStringList{u"已有"_s, u"修改纸管信息"_s, u"修改工艺单使用的纸管"_s,
                                u"修改倒筒批号和相应的纸管信息"_s, u"修改工艺批号和包装批号的对应关系"_s}));
}

void TestPrivileges::registerTwice()
{
    QStringList names;
    FillPrivilegeList(names);
    RegisterPrivileges(m_module, names);
    QCOMPARE(moduleRows(m_module), expectedRows(m_module, names));
    RegisterPrivileges(m_module, names);
    const QList<QVariantList> rows = moduleRows(m_module);
    QCOMPARE(rows, expectedRows(m_module, names));
    QCOMPARE(rows.first(), (QVariantList{m_module, 0, u"修改纸管信息"_s, m_module + u".修改纸管信息"_s}));

    // A shorter list replaces the longer one entirely.
    RegisterPrivileges(m_module, {QStringLiteral("乙"), QStringLiteral("甲")});
    QCOMPARE(moduleRows(m_module), expectedRows(m_module, {u"乙"_s, u"甲"_s}));
}

void TestPrivileges::emptyListDeletes()
{
    // This name begins with the whole of m_module, so a registration that deleted by prefix would
    // take the neighbour's row too.
    const QString neighbour = m_module + QStringLiteral("_邻");
    RegisterPrivileges(neighbour, {QStringLiteral("甲")});
    RegisterPrivileges(m_module, {QStringLiteral("甲"), QStringLiteral("乙")});
    RegisterPrivileges(m_module, {});
    QCOMPARE(moduleRows(m_module), QList<QVariantList>());
    QCOMPARE(moduleRows(neighbour), expectedRows(neighbour, {u"甲"_s}));
}

void TestPrivileges::failureChangesNothing_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("errorCode");

    const QString tooLong(101, QChar(u'长')); // priv_name holds 100 characters
    QTest::newRow("name too long at the end") << QStringList{u"新甲"_s, u"新乙"_s, tooLong} << 1406;
    // In this row the first name already fails, in the row above only the third, after two good
    // ones; either way the old rows must survive.
    QTest::newRow("name too long first") << QStringList{tooLong, u"新甲"_s} << 1406;
}

void TestPrivileges::failureChangesNothing()
{
    QFETCH(QStringList, names);
    QFETCH(int, errorCode);
    const QStringList before{QStringLiteral("旧甲"), QStringLiteral("旧乙"), QStringLiteral("旧丙")};
    RegisterPrivileges(m_module, before);
    try {
        RegisterPrivileges(m_module, names);
        // QFAIL returns from the test, so the comparison at the end runs only after the expected
        // error.
        QFAIL("the registration did not fail");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.errorCode(), errorCode);
    }
    QCOMPARE(moduleRows(m_module), expectedRows(m_module, before));
}

TK_TEST_MAIN_ERP(TestPrivileges)
#include "tst_privileges.moc"
