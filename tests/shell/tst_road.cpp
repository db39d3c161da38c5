// The road of one process-sheet change through the real window: pick a batch, pick a tube colour,
// edit the net-weight ranges, press "更新工艺单", find the change in the log file and the assignment
// in the catalogue's history.

#include "ui_main.h"
#include "ui_process_sheet_page.h"

#include "tests/erp/log_watch.h"
#include "tests/model/process_sheet_fixtures.h"
#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"
#include "tests/widgets/system_end.h"

#include "shell/main.h"

#include "catalogue/catalogue_page.h"
#include "process_sheet/process_sheet_page.h"

#include "model/erp_http_client.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/system_end_hold.h"

#include "platform/platform.h"

#include <QApplication>
#include <QDate>
#include <QListWidget>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;

    QString sheetValue(const QString &batch, const QString &key)
    {
        return m_db
            ->scalar(u"SELECT CAST(fnJsonValue(parameters_json, ?) AS CHAR) FROM ct_technology WHERE batch_num=?"_s,
                     {key, batch})
            .toString();
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void cleanupTestCase()
    {
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    void oneProcessSheetChange()
    {
        const QString batch = QStringLiteral("2309B156"); // double-covered, fixed-weight, in the latest plan
        m_db->exec(u"DELETE FROM yt_paper_tube_usage WHERE cy_no=?"_s, {batch});
        const int tubeWeight = m_db->scalar(u"SELECT pt_weight FROM yt_paper_tube WHERE pt_code='A05'"_s).toInt();
        QVERIFY(tubeWeight > 0);

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FormActivate();
        auto *catalogue = static_cast<TCataloguePage *>(w.page(0));
        QVERIFY(catalogue->qryPaperTube->locate(u"pt_code"_s, u"A05"_s)); // the tube the user looks after

        // 1. The page's first visit lists the batches of the latest start plan.
        w.ui()->SpeedButton2->click();
        auto *page = static_cast<TProcessSheetPage *>(w.page(1));
        Ui::TProcessSheetPage *p = page->ui();
        QCOMPARE(w.pageIndex(), 1);
        QCOMPARE(p->cbxCyNoDateRange->currentIndex(), 0);
        QVERIFY(p->lbxCy->count() > 1);

        // 2. Filtering and picking the batch shows its sheet.
        p->edCyFilter->setFocus();
        QTest::keyClicks(p->edCyFilter, u"2309b1"_s);
        QCOMPARE(p->edCyFilter->text(), u"2309B1"_s);
        QTest::keyClick(p->edCyFilter, Qt::Key_Down);
        QCOMPARE(p->lbCyNo->text(), batch);
        QCOMPARE(p->gbxTwistS->title(), QStringLiteral("纸管"));
        QVERIFY(p->gbxTwistZ->isHidden());
        QVERIFY(p->chbHPW->isChecked());
        QVERIFY(p->sgCyNetWRange->isEnabled());

        // 3. A tube colour typed and picked from the popup list; its weight comes from the catalogue.
        p->edCySFilter->setFocus();
        p->edCySFilter->selectAll();
        QTest::keyClick(p->edCySFilter, Qt::Key_Backspace);
        QTest::keyClicks(p->edCySFilter, u"a05"_s);
        QVERIFY(page->lbxCyTube()->isVisible());
        QTest::keyClick(p->edCySFilter, Qt::Key_Down);
        QTest::keyClick(p->edCySFilter, Qt::Key_Return);
        QCOMPARE(p->edCySFilter->text(), u"A05"_s);
        QVERIFY(!page->lbxCyTube()->isVisible());
        QCOMPARE(p->lbTubeWeightS->text(), QString::number(tubeWeight));

        // 4. The ranges are edited in the grid.
        QTableWidget *grid = p->sgCyNetWRange;
        QCOMPARE(grid->rowCount(), 2);
        grid->item(1, 1)->setText(u"320"_s);

        // 5.-6. The update goes to the ERP and the day's assignment is recorded.
        const LogWatch log;
        QTest::mouseClick(p->sbtUpdateTechCard, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("更新工艺单成功")});
        QCOMPARE(sheetValue(batch, u"p29"_s), u"A05"_s);
        QCOMPARE(sheetValue(batch, u"p299"_s), u"A05"_s);
        QCOMPARE(sheetValue(batch, u"p320"_s), QString::number(tubeWeight));
        QCOMPARE(sheetValue(batch, u"p319"_s), u"150-250,251-320"_s);
        const QList<QVariantList> usage =
            m_db->rows(u"SELECT apply_date, double_covered, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z "
                       "FROM yt_paper_tube_usage WHERE cy_no=?"_s,
                       {batch});
        QCOMPARE(usage.size(), 1);
        QCOMPARE(usage[0][0].toDate(), m_db->scalar(u"SELECT CURDATE()"_s).toDate());
        QCOMPARE(usage[0].mid(1), (QVariantList{1, u"A05"_s, tubeWeight, u"A05"_s, tubeWeight}));
        // The log file says who sent what and what came of it, in one line.
        const QStringList changes = log.fileLinesWith(u"ERP 工艺单更新"_s);
        QCOMPARE(changes.size(), 1);
        const QString weight = QString::number(tubeWeight);
        QVERIFY2(
            changes[0].contains(
                u" [INFO] ERP 工艺单更新 来源=\"工艺单页面\" 批号=\"2309B156\" tech_id=%1 "
                "纸管1(p29)=\"A05\" 克重1(p320)=\"%2\" 纸管2(p299)=\"A05\" 克重2(p321)=\"%2\" "
                "定重范围(p319)=\"150-250,251-320\" 应答=已更新 纸管使用记录=已写入"_s.arg(
                    m_db->scalar(u"SELECT id FROM ct_technology WHERE batch_num=?"_s, {batch}).toString(), weight)),
            qPrintable(changes[0]));

        // 7. The catalogue's history shows the assignment.
        w.ui()->SpeedButton1->click();
        QCOMPARE(catalogue->qryPaperTube->fieldValue(u"pt_code"_s).toString(), u"A05"_s);
        TSqlQuery *history = catalogue->qryPTHistory;
        bool listed = false;
        for (int r = 0; r < history->recordCount(); ++r)
            listed = listed || (history->value(r, 1).toString() == batch + QStringLiteral("*无捻") &&
                                history->value(r, 2).toInt() == tubeWeight);
        QVERIFY(listed);
    }

    // Characters outside the Basic Multilingual Plane (emoji, CJK Extension B) in a batch number and
    // a tube code: listed, selected, looked up, sent and recorded exactly, never as "?".
    void fourByteCharacters()
    {
        const QString batch = QStringLiteral("2312🌸01"); // in the sample data's latest plan
        const QString code = QStringLiteral("Q𠀋");
        m_db->exec(u"DELETE FROM yt_paper_tube WHERE pt_code=?"_s, {code});
        m_db->exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight) VALUES(?, 'Φ47×170', 27)"_s, {code});
        m_db->exec(u"DELETE FROM yt_paper_tube_usage WHERE cy_no LIKE '2312%'"_s);

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FormActivate();
        auto *catalogue = static_cast<TCataloguePage *>(w.page(0));
        QVERIFY(catalogue->qryPaperTube->locate(u"pt_code"_s, code));
        QCOMPARE(catalogue->qryPaperTube->fieldValue(u"pt_code"_s).toString(), code);

        w.ui()->SpeedButton2->click();
        auto *page = static_cast<TProcessSheetPage *>(w.page(1));
        Ui::TProcessSheetPage *p = page->ui();
        const QList<QListWidgetItem *> listed = p->lbxCy->findItems(batch, Qt::MatchExactly);
        QCOMPARE(listed.size(), 1);
        p->lbxCy->setCurrentItem(listed.first());
        QCOMPARE(p->lbCyNo->text(), batch);
        QVERIFY(page->techInfo.found);
        QCOMPARE(page->techInfo.batch_num, batch);
        QVERIFY(p->gbxCy->isEnabled());

        p->edCySFilter->setFocus();
        p->edCySFilter->selectAll();
        QTest::keyClick(p->edCySFilter, Qt::Key_Backspace);
        QTest::keyClicks(p->edCySFilter, u"q"_s);
        QTest::keyClick(p->edCySFilter, Qt::Key_Down);
        QTest::keyClick(p->edCySFilter, Qt::Key_Return);
        QCOMPARE(p->edCySFilter->text(), code);
        QCOMPARE(p->lbTubeWeightS->text(), u"27"_s);
        if (!p->gbxTwistZ->isHidden() && p->edCyZFilter->isEnabled()) {
            p->edCyZFilter->setFocus();
            p->edCyZFilter->selectAll();
            QTest::keyClick(p->edCyZFilter, Qt::Key_Backspace);
            QTest::keyClicks(p->edCyZFilter, u"q"_s);
            QTest::keyClick(p->edCyZFilter, Qt::Key_Down);
            QTest::keyClick(p->edCyZFilter, Qt::Key_Return);
        }

        QTest::mouseClick(p->sbtUpdateTechCard, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("更新工艺单成功")});
        QCOMPARE(sheetValue(batch, u"p29"_s), code);
        const QList<QVariantList> usage =
            m_db->rows(u"SELECT cy_no, pt_code_s FROM yt_paper_tube_usage WHERE cy_no LIKE '2312%'"_s);
        QCOMPARE(usage.size(), 1);
        QCOMPARE(usage[0][0].toString(), batch);
        QCOMPARE(usage[0][1].toString(), code);
    }

    // The system asks the program to end (SIGTERM, or the end of the Windows session) while the
    // ERP is still answering: the request runs to its end, the usage row is written, then the window
    // closes through its ordinary path.
    void systemEndWaitsForTheUpdate()
    {
        const QString batch = QStringLiteral("2309B156");
        m_db->exec(u"DELETE FROM yt_paper_tube_usage WHERE cy_no=?"_s, {batch});
        ProcessSheetFixtures::Emulator slowErp(QStringLiteral("delay:1500"));
        const TAppSettings saved = AppSettings::current();
        TAppSettings settings = saved;
        settings.ErpHttpPort = slowErp.port();
        AppSettings::install(settings);
        const auto restore = qScopeGuard([&saved] { AppSettings::install(saved); });

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FormActivate();
        Platform::onTerminationRequest([&w] { w.endAtSystemRequest(); }, &TSystemEndHold::isHolding);
        w.ui()->SpeedButton2->click();
        auto *page = static_cast<TProcessSheetPage *>(w.page(1));
        const QList<QListWidgetItem *> listed = page->ui()->lbxCy->findItems(batch, Qt::MatchExactly);
        QCOMPARE(listed.size(), 1);
        page->ui()->lbxCy->setCurrentItem(listed.first());
        QCOMPARE(page->ui()->lbCyNo->text(), batch);

        QTimer::singleShot(300, &w, [&w] { TestSystemEnd::request(&w); });
        QTest::mouseClick(page->ui()->sbtUpdateTechCard, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("更新工艺单成功")});
        QCOMPARE(
            m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no=? AND apply_date=CURDATE()"_s, {batch})
                .toInt(),
            1);
        QVERIFY(w.isVisible()); // the end comes after the update, from the event loop
        QTRY_VERIFY(!w.isVisible());
    }
};

TK_TEST_MAIN_ERP_WITH(TestRoad, TCurlGlobal, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_road.moc"
