// The catalogue as the model holds it, without any page: a row posted, changed or deleted on its
// query is written and committed by the catalogue itself, so another session sees it at once.
#include "tests/support/test_erp.h"

#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestTubeCatalogue : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;

    // The scratch kind as another session sees it: "spec weight", or empty when there is none.
    QString stored()
    {
        const QVariantList row =
            m_db->rows(u"SELECT pt_spec, pt_weight FROM yt_paper_tube WHERE pt_code = 'TKCAT-1'"_s).value(0);
        return row.isEmpty() ? QString() : row[0].toString() + u' ' + row[1].toString();
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
        m_db->exec(u"DELETE FROM yt_paper_tube WHERE pt_code LIKE 'TKCAT-%'"_s);
    }

    void cleanupTestCase()
    {
        m_db->exec(u"DELETE FROM yt_paper_tube WHERE pt_code LIKE 'TKCAT-%'"_s);
        m_db.reset();
        m_dm.reset();
    }

    void writesAreCommittedByTheCatalogue()
    {
        TTubeCatalogue catalogue(m_dm->ErpDB, m_dm->ErpDBTran);
        TSqlQuery *q = catalogue.query();
        q->open();
        if (m_dm->ErpDBTran->active())
            m_dm->ErpDBTran->commit(); // the read's transaction is the page's to end

        q->append();
        q->setFieldValue(u"pt_code"_s, u"TKCAT-1"_s);
        q->setFieldValue(u"pt_spec"_s, u"Φ54×170"_s);
        q->setFieldValue(u"pt_weight"_s, 30);
        q->post();
        QVERIFY(!m_dm->ErpDBTran->active());
        QCOMPARE(stored(), u"Φ54×170 30"_s);

        QVERIFY(catalogue.locateTube(u"TKCAT-1"_s));
        q->edit();
        q->setFieldValue(u"pt_weight"_s, 31);
        q->post();
        QVERIFY(!m_dm->ErpDBTran->active());
        QCOMPARE(stored(), u"Φ54×170 31"_s);

        QVERIFY(catalogue.locateTube(u"TKCAT-1"_s));
        q->deleteRecord();
        QVERIFY(!m_dm->ErpDBTran->active());
        QCOMPARE(stored(), QString());
    }
};

TK_TEST_MAIN_ERP(TestTubeCatalogue)
#include "tst_tube_catalogue.moc"
