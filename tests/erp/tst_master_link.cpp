#include "tests/support/test_erp.h"

#include "erp/dm.h"

#include "database/master_link.h"
#include "database/sql_query.h"

#include <QTest>

#include <memory>

// A detail's parameters named like a field of its master take the master's current value; the
// detail's other parameters stay its own.
class TestMasterLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void paramsFollowTheMaster();

private:
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_direct;
};

void TestMasterLink::initTestCase()
{
    m_dm = std::make_unique<TfmDM>();
    m_direct = std::make_unique<TestErp::Direct>();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_master_link"));
    m_direct->exec(QStringLiteral("CREATE TABLE tk_test_master_link (id INT NOT NULL PRIMARY KEY, code VARCHAR(10) "
                                  "NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"));
    m_direct->exec(QStringLiteral("INSERT INTO tk_test_master_link VALUES (1, 'A01'), (2, 'B02')"));
}

void TestMasterLink::cleanupTestCase()
{
    m_dm.reset();
    m_direct->exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_master_link"));
    m_direct.reset();
}

void TestMasterLink::paramsFollowTheMaster()
{
    TSqlQuery master;
    master.setConnection(m_dm->ErpDB);
    master.setTransaction(m_dm->ErpDBTran);
    master.setSQL(QStringLiteral("SELECT id, code FROM tk_test_master_link ORDER BY id"));
    const QString detailSql = QStringLiteral("SELECT * FROM t WHERE code = :code AND kind = :kind -- :id");
    const QVariantMap own{{QStringLiteral("code"), QStringLiteral("own")}, {QStringLiteral("kind"), 3}};

    TSqlQuery detail;
    TMasterLink link(&detail);
    QCOMPARE(link.params(detailSql, own), own); // no master
    link.setMaster(&master);
    QCOMPARE(link.params(detailSql, own), own); // a master that is not open

    master.open();
    QVariantMap expected = own;
    expected.insert(QStringLiteral("code"), QStringLiteral("A01"));
    QCOMPARE(link.params(detailSql, own), expected); // :id is in a comment: not a parameter
    master.next();
    expected.insert(QStringLiteral("code"), QStringLiteral("B02"));
    QCOMPARE(link.params(detailSql, own), expected);

    // Another statement: its own names.
    QCOMPARE(link.params(QStringLiteral("SELECT :id, :code"), {}),
             (QVariantMap{{QStringLiteral("id"), 2}, {QStringLiteral("code"), QStringLiteral("B02")}}));

    // A row being inserted gives its (empty) values; no current row gives NULL of the field's type.
    master.append();
    QVERIFY(link.params(detailSql, own).value(QStringLiteral("code")).isNull());
    master.cancel();
    m_direct->exec(QStringLiteral("DELETE FROM tk_test_master_link"));
    m_dm->ErpDBTran->commit();
    master.refresh();
    QCOMPARE(master.recNo(), -1);
    const QVariant code = link.params(detailSql, own).value(QStringLiteral("code"));
    QVERIFY(code.isNull());
    QCOMPARE(code.metaType(), QMetaType(QMetaType::QString));
    m_dm->ErpDBTran->rollback();
}

TK_TEST_MAIN_ERP(TestMasterLink)
#include "tst_master_link.moc"
