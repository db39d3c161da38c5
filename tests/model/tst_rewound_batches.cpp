// The rewound batches as the model holds them, without the page: how the source list is stored and
// how long it may be, what the first source's sheet gives and whether it fits, and a posted record
// completed (catalogue weights, the Z tube of a double-covered batch) and committed, its statement
// log one line per event although the source list holds line breaks.
#include "tests/erp/log_watch.h"
#include "tests/model/process_sheet_fixtures.h"

#include "model/rewound_batches.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

class TestRewoundBatches : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<ScratchErp> m_erp;

    void removeScratch()
    {
        m_erp->db().exec(u"DELETE FROM yt_rewind_cy_info WHERE cy_no LIKE 'TKRB-%'"_s);
        m_erp->db().exec(u"DELETE FROM yt_paper_tube WHERE pt_code LIKE 'TKRB-%'"_s);
        m_erp->removeAll();
    }

private slots:
    void storedSourceList_data()
    {
        QTest::addColumn<QStringList>("cyNos");
        QTest::addColumn<QString>("stored");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("one") << QStringList{u"A1"_s} << u"A1\r\n"_s;
        QTest::newRow("two, each line ended") << QStringList{u"A1"_s, u"B2"_s} << u"A1\r\nB2\r\n"_s;
    }
    void storedSourceList()
    {
        QFETCH(QStringList, cyNos);
        QFETCH(QString, stored);
        QCOMPARE(TRewoundBatches::oriCyNoText(cyNos), stored);
        QCOMPARE(TRewoundBatches::oriCyNoLines(stored), cyNos);
    }

    void readLines()
    {
        QCOMPARE(TRewoundBatches::oriCyNoLines(u"A1\rB2\nC3\r\nD4"_s),
                 (QStringList{u"A1"_s, u"B2"_s, u"C3"_s, u"D4"_s}));
    }

    // The column counts characters: a character outside the Basic Multilingual Plane is one.
    void longestSourceList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("fits");
        QTest::newRow("4096 ASCII") << QString(4096, u'A') << 4096 << true;
        QTest::newRow("4097 ASCII") << QString(4097, u'A') << 4097 << false;
        QTest::newRow("4096 emoji") << u"🌸"_s.repeated(4096) << 4096 << true;
        QTest::newRow("4097 emoji") << u"🌸"_s.repeated(4097) << 4097 << false;
    }
    void longestSourceList()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(bool, fits);
        QCOMPARE(TRewoundBatches::oriCyNoLength(text), length);
        QCOMPARE(TRewoundBatches::oriCyNoFits(text), fits);
    }

    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_erp = std::make_unique<ScratchErp>();
        removeScratch();
    }

    void cleanupTestCase()
    {
        removeScratch();
        m_erp.reset();
        m_dm.reset();
    }

    void firstSourceSheet()
    {
        m_erp->addSheet(u"TKPG-RB1"_s, u"{\"p302\":\"1\"}"_s);
        QCOMPARE(TRewoundBatches::readFirstSource({}).has_value(), false);
        QCOMPARE(TRewoundBatches::readFirstSource({u"TKPG-NONE"_s, u"TKPG-RB1"_s}).has_value(), false);
        const std::optional<TRewoundSource> source = TRewoundBatches::readFirstSource({u"TKPG-RB1"_s, u"TKPG-NONE"_s});
        QVERIFY(source);
        QCOMPARE(source->cyNo, u"TKPG-RB1"_s);
        QCOMPARE(source->spec, u"40D+20D/12F"_s);
        QVERIFY(source->doubleCovered);

        TTubeCatalogue catalogue(m_dm->ErpDB, m_dm->ErpDBTran);
        TRewoundBatches batches(&catalogue, m_dm->ErpDB, m_dm->ErpDBTran);
        batches.query()->open();
        QVERIFY(!m_dm->ErpDBTran->active()); // the read is committed
        QVERIFY(!batches.unfitValue(*source));
        TRewoundSource tooLong = *source;
        tooLong.spec = u"规"_s.repeated(21);
        const std::optional<TUnfitValue> unfit = batches.unfitValue(tooLong);
        QVERIFY(unfit);
        QCOMPARE(unfit->field, u"cy_spec"_s);
        QCOMPARE(unfit->value, tooLong.spec);
        QCOMPARE(unfit->length, 21);
        QCOMPARE(unfit->maxChars, 20);
        tooLong = *source;
        tooLong.nylonAttr = u"𠀋"_s.repeated(51);
        QCOMPARE(batches.unfitValue(tooLong).value_or(TUnfitValue{}).field, u"nylon_attr"_s);
        QCOMPARE(batches.unfitValue(tooLong).value_or(TUnfitValue{}).length, 51);
    }

    // A double-covered record posted with a tube code only: the weight comes from the catalogue, the
    // Z tube is the S tube, and the row is committed, so another session sees it at once.
    void postedRecordIsCompletedAndCommitted()
    {
        m_erp->db().exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight) VALUES('TKRB-A', 'x', 12)"_s);
        TTubeCatalogue catalogue(m_dm->ErpDB, m_dm->ErpDBTran);
        catalogue.query()->open();
        TRewoundBatches batches(&catalogue, m_dm->ErpDB, m_dm->ErpDBTran);
        TSqlQuery *q = batches.query();
        q->open();
        const LogWatch watch;
        q->append();
        q->setFieldValue(u"cy_no"_s, u"TKRB-1"_s);
        batches.takeSources(TRewoundBatches::oriCyNoText({u"A1"_s}),
                            TRewoundSource{u"A1"_s, true, u"40D"_s, u"锦纶 有光"_s});
        q->setFieldValue(u"pt_code_s"_s, u" TKRB-A"_s);
        q->post();
        QVERIFY(!m_dm->ErpDBTran->active());
        const QList<QVariantList> rows =
            m_erp->db().rows(u"SELECT ori_cy_no, double_covered, cy_spec, nylon_attr, pt_code_s, pt_weight_s, "
                             "pt_code_z, pt_weight_z FROM yt_rewind_cy_info WHERE cy_no = 'TKRB-1'"_s);
        QCOMPARE(rows.size(), 1);
        QStringList values;
        for (const QVariant &v : rows[0])
            values << v.toString();
        QCOMPARE(values, (QStringList{u"A1\r\n"_s, u"1"_s, u"40D"_s, u"锦纶 有光"_s, u" TKRB-A"_s, u"12"_s,
                                      u" TKRB-A"_s, u"12"_s}));

        // In the log file every line is a whole line of its own; the source list's break is an escape.
        const QStringList lines = watch.fileLines();
        QVERIFY(!lines.isEmpty());
        static const QRegularExpression whole(QStringLiteral(
            R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(DEBUG|INFO)\] [^\r\n\x{2028}\x{2029}]*$)"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(watch.count(u"'A1\\r\\n'"_s), 1); // the ParamValue line of the insert
    }
};

TK_TEST_MAIN_ERP(TestRewoundBatches)
#include "tst_rewound_batches.moc"
