// The catalogue page's uniform deviation by tube height against the test ERP: the list of heights,
// the apply (exactly the rows of one height, all or nothing) and its refusals.

#include "ui_catalogue_page.h"

#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "catalogue/catalogue_page.h"

#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Works the catalogue page as a user would, through its height list, its two deviation fields and
// its apply button, while m_db fills yt_paper_tube and reads it back without going through the
// page's dataset. Questions and messages go to m_dialogs, where a test queues its answer before
// the click and afterwards reads what was shown. The data module and m_db live for the whole run;
// dialogs, catalogue and page are made anew for each test, and each test sets its own rows first.
class TestDeviationByHeight : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TTubeCatalogue> m_tubes;
    // Holds a plain pointer to m_tubes, so it has to go first. Declared last, it is also destroyed
    // first.
    std::unique_ptr<TCataloguePage> m_page;

    TSqlQuery *q() const { return m_page->qryPaperTube; }
    Ui::TCataloguePage *ui() const { return m_page->ui(); }

    // code -> spec; every kind starts with the deviations -1 / 1.
    void setCatalogue(const QList<QPair<QString, QString>> &tubes)
    {
        m_db->exec(u"DELETE FROM yt_paper_tube"_s);
        for (const auto &[code, spec] : tubes)
            m_db->exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight, left_deviation, right_deviation) "
                       "VALUES(?, ?, 30, -1, 1)"_s,
                       {code, spec});
        // The rows were changed behind the dataset's back; opening it again makes the page read
        // them and build its height list from them.
        q()->close();
        q()->open();
    }

    QStringList heightItems() const
    {
        QStringList items;
        for (int i = 0; i < ui()->cbxPTHeight->count(); ++i)
            items << ui()->cbxPTHeight->itemText(i);
        return items;
    }

    void chooseHeight(int height)
    {
        // Looks for the height kept as the item's data, because the text also carries the number
        // of kinds, as in "170 (3种)".
        const int index = ui()->cbxPTHeight->findData(height);
        QVERIFY(index >= 0);
        ui()->cbxPTHeight->setCurrentIndex(index);
    }

    // "code left/right" of every stored kind, in code order.
    QStringList stored() const
    {
        // An untouched kind reads "A1 -1/1". Several tests count the rows containing "-1/1" and
        // compare with the size of the sample to show that nothing was written.
        QStringList rows;
        for (const QVariantList &r :
             m_db->rows(u"SELECT pt_code, left_deviation, right_deviation FROM yt_paper_tube ORDER BY pt_code"_s))
            rows << QStringLiteral("%1 %2/%3").arg(r[0].toString(), r[1].toString(), r[2].toString());
        return rows;
    }

    // A1, B1 and B2 all have height 170, although the separator is ×, * or X, the Φ may be missing
    // and B2 ends in a blank. A2 has 120. C1 and C2 have no height and belong to no entry. D1 has
    // 1700, which must not be taken for 170.
    const QList<QPair<QString, QString>> sample = {
        {u"A1"_s, u"Φ54×170"_s}, {u"A2"_s, u"Φ54x120"_s}, {u"B1"_s, u"54*170"_s},   {u"B2"_s, u"Φ60X170 "_s},
        {u"C1"_s, u"Φ54"_s},     {u"C2"_s, u"纸管"_s},    {u"D1"_s, u"Φ54×1700"_s},
    };

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void init()
    {
        m_dialogs = std::make_unique<TFakeDialogs>();
        // Works on the data module's connection and transaction, so initTestCase must have made
        // the module before.
        m_tubes = std::make_unique<TTubeCatalogue>(fmDM->ErpDB, fmDM->ErpDBTran);
        m_page = std::make_unique<TCataloguePage>(m_tubes.get());
        m_page->firstActivation();
        QVERIFY(q()->active());
    }

    void cleanup()
    {
        // Done here and not in the test that creates it, because cleanup also runs after a failed
        // test; a trigger left behind would refuse the update of B1 in other tests.
        m_db->exec(u"DROP TRIGGER IF EXISTS tk_test_refuse_tube"_s);
        m_page.reset();
        m_tubes.reset();
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        m_db.reset();
        m_dm.reset();
        // The tests have replaced the rows of yt_paper_tube, so the sample data is put back at the
        // end.
        TestErp::reloadSampleData();
    }

    void heightsListed()
    {
        setCatalogue(sample);
        QCOMPARE(heightItems(), (QStringList{u"120 (1种)"_s, u"170 (3种)"_s, u"1700 (1种)"_s}));
        QVERIFY(ui()->sbtApplyDeviation->isEnabled());
    }

    void listRebuiltWhenReRead()
    {
        setCatalogue(sample);
        chooseHeight(170);
        m_db->exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES('E1', 'Φ54×90'), ('E2', 'Φ54×170')"_s);
        q()->refresh(); // the navigator's refresh
        // Heights are sorted as numbers: as text, 90 would come after 1700. E2 raises the count of
        // 170 from three to four.
        QCOMPARE(heightItems(), (QStringList{u"90 (1种)"_s, u"120 (1种)"_s, u"170 (4种)"_s, u"1700 (1种)"_s}));
        QCOMPARE(ui()->cbxPTHeight->currentData().toInt(), 170); // the choice stays
        m_db->exec(u"DELETE FROM yt_paper_tube WHERE pt_code IN ('A2', 'E1')"_s);
        m_page->refreshPage();
        // A2 was the only kind of height 120 and E1 the only one of 90, so both entries disappear
        // with them.
        QCOMPARE(heightItems(), (QStringList{u"170 (4种)"_s, u"1700 (1种)"_s}));
    }

    void emptyCatalogueListsNothing()
    {
        setCatalogue({{u"C1"_s, u"Φ54"_s}});
        QVERIFY(heightItems().isEmpty());
        QVERIFY(!ui()->sbtApplyDeviation->isEnabled());
        // A click on a disabled button does nothing, so not even a message may appear.
        ui()->sbtApplyDeviation->click();
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void apply_data()
    {
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::newRow("ordinary") << -3 << 5;
        // Only a lower deviation greater than the upper one is refused; equal values are a valid
        // range.
        QTest::newRow("equal") << 2 << 2;
        // The last values accepted on either side; lowerAboveUpperIsRefused tries the ones just
        // beyond them.
        QTest::newRow("16-bit bounds") << -32768 << 32767;
    }
    void apply()
    {
        QFETCH(int, lower);
        QFETCH(int, upper);
        setCatalogue(sample);
        // C2 has no height and is not among the rows written. Being on it again afterwards shows
        // that the page returns to the user's row and does not stay on one it updated.
        QVERIFY(q()->locate(u"pt_code"_s, u"C2"_s));
        const qlonglong current = q()->fieldValue(u"pt_id"_s).toLongLong();
        chooseHeight(170);
        ui()->edLeftDeviation->setValue(lower);
        ui()->edRightDeviation->setValue(upper);
        // Queued before the click, because click() returns only after the page has asked its
        // question and acted on the answer.
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        ui()->sbtApplyDeviation->click();
        QCOMPARE(m_dialogs->texts(),
                 QStringList{QStringLiteral("将高度为 170 的 3 种纸管的克重偏差设为 %1 / %2？").arg(lower).arg(upper)});
        const QString set = QStringLiteral("%1/%2").arg(lower).arg(upper);
        // All seven rows are compared, so a row of another height changed by mistake shows up as
        // well as one left out.
        QCOMPARE(stored(), (QStringList{u"A1 "_s + set, u"A2 -1/1"_s, u"B1 "_s + set, u"B2 "_s + set, u"C1 -1/1"_s,
                                        u"C2 -1/1"_s, u"D1 -1/1"_s}));
        // Re-read on the same row, showing what the server holds.
        QCOMPARE(q()->fieldValue(u"pt_id"_s).toLongLong(), current);
        QVERIFY(q()->locate(u"pt_code"_s, u"B2"_s));
        QCOMPARE(q()->fieldValue(u"left_deviation"_s).toInt(), lower);
        QCOMPARE(q()->fieldValue(u"right_deviation"_s).toInt(), upper);
        // The apply must not leave its transaction open.
        QVERIFY(!fmDM->ErpDBTran->active());
    }

    void answeredNoWritesNothing()
    {
        setCatalogue(sample);
        chooseHeight(120);
        ui()->edLeftDeviation->setValue(-5);
        ui()->edRightDeviation->setValue(5);
        m_dialogs->answers.enqueue(TDialogs::Button::No);
        ui()->sbtApplyDeviation->click();
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(stored().filter(u"-1/1"_s).size(), sample.size());
    }

    void lowerAboveUpperIsRefused()
    {
        setCatalogue(sample);
        chooseHeight(170);
        ui()->edLeftDeviation->setValue(3);
        ui()->edRightDeviation->setValue(2);
        // No answer is queued: the refusal is a message and comes before any question.
        ui()->sbtApplyDeviation->click();
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("下偏差不能大于上偏差")});
        QCOMPARE(stored().filter(u"-1/1"_s).size(), sample.size());
        // The write itself refuses it too, and values outside the columns, before touching the server.
        const QList<qlonglong> ids{q()->fieldValue(u"pt_id"_s).toLongLong()};
        // Called directly, because the page stops such a pair before it gets this far.
        QVERIFY_THROWS_EXCEPTION(EAppError, m_tubes->applyDeviationByHeight(ids, 3, 2));
        // One below the smallest 16-bit value; the next call goes one above the largest.
        QVERIFY_THROWS_EXCEPTION(EAppError, m_tubes->applyDeviationByHeight(ids, -32769, 0));
        QVERIFY_THROWS_EXCEPTION(EAppError, m_tubes->applyDeviationByHeight(ids, 0, 32768));
        QCOMPARE(stored().filter(u"-1/1"_s).size(), sample.size());
    }

    void oneRefusedRowWritesNone()
    {
        setCatalogue(sample);
        // B1 comes after A1 in catalogue order, so A1 was already updated when B1 is refused.
        m_db->exec(u"CREATE TRIGGER tk_test_refuse_tube BEFORE UPDATE ON yt_paper_tube FOR EACH ROW "
                   "BEGIN IF NEW.pt_code = 'B1' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'B1 is locked'; "
                   "END IF; END"_s);
        QVERIFY(q()->locate(u"pt_code"_s, u"A2"_s));
        // Must be listening before the click, since the request is sent while the click is
        // handled.
        QSignalSpy refresh(m_page.get(), &TPage::refreshPageRequested);
        chooseHeight(170);
        ui()->edLeftDeviation->setValue(-7);
        ui()->edRightDeviation->setValue(7);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        ui()->sbtApplyDeviation->click();
        // The question, then the error.
        QCOMPARE(m_dialogs->messages.size(), 2);
        // 1644 is the number MySQL reports for an error raised by SIGNAL, here by the trigger.
        QVERIFY2(m_dialogs->lastText().startsWith(QStringLiteral("qryPaperTube更新服务器上的数据时遇到错误[1644]: ")),
                 qPrintable(m_dialogs->lastText()));
        QVERIFY(m_dialogs->lastText().contains(u"B1 is locked"_s));
        // After the failure the page asks for a refresh through this signal, once; the test then
        // carries it out itself.
        QCOMPARE(refresh.count(), 1);
        // A1 is back at -1/1 too: its update was rolled back with the refused one.
        QCOMPARE(stored().filter(u"-1/1"_s).size(), sample.size());
        QVERIFY(!fmDM->ErpDBTran->active());
        m_page->refreshPage(); // what the window does on the request
        QCOMPARE(q()->fieldValue(u"pt_code"_s).toString(), u"A2"_s);
    }

    void pendingEditIsWrittenFirst()
    {
        setCatalogue(sample);
        QVERIFY(q()->locate(u"pt_code"_s, u"C1"_s));
        q()->edit();
        // Left unposted on purpose: the server still holds "Φ54", a spec without a height, when
        // the button is clicked.
        q()->setFieldValue(u"pt_spec"_s, QStringLiteral("Φ54×170"));
        chooseHeight(170);
        ui()->edLeftDeviation->setValue(-2);
        ui()->edRightDeviation->setValue(4);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        ui()->sbtApplyDeviation->click();
        // Four kinds, the three of the sample and C1. The edit must therefore be posted before the
        // rows are counted and the question is asked.
        QCOMPARE(m_dialogs->texts(), QStringList{QStringLiteral("将高度为 170 的 4 种纸管的克重偏差设为 -2 / 4？")});
        QCOMPARE(m_db->scalar(u"SELECT pt_spec FROM yt_paper_tube WHERE pt_code='C1'"_s).toString(),
                 QStringLiteral("Φ54×170"));
        QCOMPARE(stored().filter(u"-2/4"_s).size(), 4);
    }

    void refusedPendingEditStopsTheApply()
    {
        setCatalogue(sample);
        QVERIFY(q()->locate(u"pt_code"_s, u"C1"_s));
        q()->edit();
        q()->setFieldValue(u"pt_code"_s, u"A1"_s); // a code that exists already
        chooseHeight(170);
        // Should the page ask in spite of the refusal, this Yes would let the write go ahead, and
        // the checks below would show it.
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        ui()->sbtApplyDeviation->click();
        QCOMPARE(m_dialogs->messages.size(), 1); // the refusal, no question after it
        // 1062 is MySQL's number for a duplicate key. The readable reason stands on the first
        // line, the dataset's own message after it.
        QVERIFY2(m_dialogs->lastText().startsWith(
                     QStringLiteral("纸管颜色代码 A1 已经存在\nqryPaperTube更新服务器上的数据时遇到错误[1062]: ")),
                 qPrintable(m_dialogs->lastText()));
        QCOMPARE(stored().filter(u"-1/1"_s).size(), sample.size());
    }
};

TK_TEST_MAIN_ERP_WITH(TestDeviationByHeight, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_deviation_by_height.moc"
