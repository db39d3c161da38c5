// The rewound-batch page walked through the real main window: a new record, its sources chosen in
// the selector, a tube picked from the drop-down list, posted, and read back from the database.
#include "ui_main.h"
#include "ui_rewound_page.h"

#include "tests/rewound/rewound_fixtures.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/grid_cells.h"
#include "tests/widgets/program_services.h"

#include "shell/main.h"

#include "rewound/dlg_cy_no_selector.h"
#include "rewound/rewound_page.h"

#include "widgets/db_navigator.h"
#include "widgets/dialogs.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

using namespace RewoundFixtures;

class TestRewoundRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;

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

    void newRewoundBatchThroughTheWindow()
    {
        // Two sample batches with one sheet each; the earlier one gives the sheet.
        const QList<QVariantList> sources = m_db->rows(QStringLiteral(
            "SELECT batch_num, spec, IFNULL(fnJsonValue(parameters_json, 'p302') <> 0, 0) FROM ct_technology "
            "GROUP BY batch_num HAVING COUNT(*) = 1 ORDER BY batch_num LIMIT 2 OFFSET 20"));
        QCOMPARE(sources.size(), 2);
        const QString first = sources[0][0].toString();
        const QString second = sources[1][0].toString();
        const bool doubleCovered = sources[0][2].toInt() != 0;
        const int tubeWeight =
            m_db->scalar(QStringLiteral("SELECT pt_weight FROM yt_paper_tube WHERE pt_code='A05'")).toInt();
        const int storedBefore = m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM yt_rewind_cy_info")).toInt();
        QVERIFY(storedBefore > 0);

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w)); // focus events, which build the pickers' lists
        w.FormActivate();

        // The page's first visit opens the list of the sample's rewound batches.
        QTest::mouseClick(w.ui()->SpeedButton4, Qt::LeftButton);
        QCOMPARE(w.pageIndex(), 3);
        auto *page = static_cast<TRewoundPage *>(w.page(3));
        Ui::TRewoundPage *p = page->ui();
        QCOMPARE(page->qryRewindCyInfo->recordCount(), storedBefore);
        QCOMPARE(p->DBGrid1->model()->rowCount(), storedBefore);
        // The batch numbers are whole in the width given, which names keep.
        const QStringList cut = cutCells(p->DBGrid1, {0});
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        QCOMPARE(p->DBGrid1->columnWidth(0), 200);

        // A new record: focus in the batch-number edit, typed in upper case.
        QTest::mouseClick(p->dbnRewindCyInfo->button(TDBNavigator::nbInsert), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), p->deRewCyNo);
        QTest::keyClicks(p->deRewCyNo, QStringLiteral("r2499x"));
        QCOMPARE(p->deRewCyNo->text(), QStringLiteral("R2499X"));

        // Sources chosen in the dialog, the later one first.
        SelectorScript script([&](TdlgCyNoSelector *d) {
            choose(d, second);
            choose(d, first);
        });
        QTest::mouseClick(p->sbtSelectCyNoList, Qt::LeftButton);
        QVERIFY(script.ran());
        QCOMPARE(p->lbxOriCyNo->count(), 2);
        QCOMPARE(p->lbxOriCyNo->item(0)->text(), first);
        QCOMPARE(p->DBText1->text(), sources[0][1].toString());

        // The S tube picked from the drop-down list, which the catalogue fills on entry (the window
        // is active again once the dialog has gone, which the offscreen platform leaves to us).
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        p->dcbxRewPTCodeS->setFocus();
        const int row = p->dcbxRewPTCodeS->findText(QStringLiteral("A05"), Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY(row >= 0);
        p->dcbxRewPTCodeS->showPopup();
        QAbstractItemView *popup = p->dcbxRewPTCodeS->view();
        popup->setCurrentIndex(popup->model()->index(row, 0));
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(p->dcbxRewPTCodeS->currentText(), QStringLiteral("A05"));
        QCOMPARE(p->DBText3->text(), QString::number(tubeWeight));

        QTest::mouseClick(p->dbnRewindCyInfo->button(TDBNavigator::nbPost), Qt::LeftButton);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
        QCOMPARE(QApplication::focusWidget(), p->leFastLocateRewCyNo);

        const QList<QVariantList> stored = m_db->rows(
            QStringLiteral("SELECT ori_cy_no, cy_spec, double_covered, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z "
                           "FROM yt_rewind_cy_info WHERE cy_no = 'R2499X'"));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0][0].toString(), first + QStringLiteral("\r\n") + second + QStringLiteral("\r\n"));
        QCOMPARE(stored[0][1].toString(), sources[0][1].toString());
        QCOMPARE(stored[0][2].toInt(), doubleCovered ? 1 : 0);
        QCOMPARE(stored[0][3].toString(), QStringLiteral("A05"));
        QCOMPARE(stored[0][4].toInt(), tubeWeight);
        if (doubleCovered) {
            QCOMPARE(stored[0][5].toString(), QStringLiteral("A05"));
            QCOMPARE(stored[0][6].toInt(), tubeWeight);
        } else {
            QVERIFY(stored[0][5].isNull());
        }

        // Leaving and entering again keeps the list and lets the pickers rebuild theirs.
        QTest::mouseClick(w.ui()->SpeedButton1, Qt::LeftButton);
        QTest::mouseClick(w.ui()->SpeedButton4, Qt::LeftButton);
        QCOMPARE(page->qryRewindCyInfo->recordCount(), storedBefore + 1);
        QCOMPARE(p->dcbxRewPTCodeS->property("tag").toInt(), 0);
        QCOMPARE(p->dcbxRewPTCodeZ->property("tag").toInt(), 0);
    }

    // A new record whose S tube is typed and posted at once, the way the user leaves it: the save
    // button, another page or closing the window (each of the last two asks first). The weight is
    // looked up before the row is written, and the screen shows what is stored.
    void typedTubeIsSavedWithItsWeight_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("answer"); // to the question about the unsaved record
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("stays"); // on the page, in the window, with the record as typed
        const int none = int(TDialogs::Button::None);
        QTest::newRow("save button") << "post" << none << true << false;
        QTest::newRow("page change, yes") << "leave" << int(TDialogs::Button::Yes) << true << false;
        QTest::newRow("page change, no") << "leave" << int(TDialogs::Button::No) << false << false;
        QTest::newRow("page change, cancel") << "leave" << int(TDialogs::Button::Cancel) << false << true;
        QTest::newRow("close, yes") << "close" << int(TDialogs::Button::Yes) << true << false;
        QTest::newRow("close, no") << "close" << int(TDialogs::Button::No) << false << false;
        QTest::newRow("close, cancel") << "close" << int(TDialogs::Button::Cancel) << false << true;
    }
    void typedTubeIsSavedWithItsWeight()
    {
        QFETCH(QString, way);
        QFETCH(int, answer);
        QFETCH(bool, saved);
        QFETCH(bool, stays);
        const QString source =
            m_db->scalar(QStringLiteral("SELECT batch_num FROM ct_technology GROUP BY batch_num HAVING COUNT(*) = 1 "
                                        "ORDER BY batch_num LIMIT 1 OFFSET 30"))
                .toString();
        const int tubeWeight =
            m_db->scalar(QStringLiteral("SELECT pt_weight FROM yt_paper_tube WHERE pt_code='A05'")).toInt();
        m_db->exec(QStringLiteral("DELETE FROM yt_rewind_cy_info WHERE cy_no = 'R2498Y'"));

        TFakeDialogs dialogs;
        if (answer != int(TDialogs::Button::None))
            dialogs.answers.enqueue(TDialogs::Button(answer));
        TfmMain w(nullptr);
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.FormActivate();
        QTest::mouseClick(w.ui()->SpeedButton4, Qt::LeftButton);
        auto *page = static_cast<TRewoundPage *>(w.page(3));
        Ui::TRewoundPage *p = page->ui();

        QTest::mouseClick(p->dbnRewindCyInfo->button(TDBNavigator::nbInsert), Qt::LeftButton);
        QTest::keyClicks(p->deRewCyNo, QStringLiteral("r2498y"));
        SelectorScript script([&](TdlgCyNoSelector *d) { choose(d, source); });
        QTest::mouseClick(p->sbtSelectCyNoList, Qt::LeftButton);
        QVERIFY(script.ran());
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        p->dcbxRewPTCodeS->setFocus();
        QTest::keyClicks(p->dcbxRewPTCodeS->lineEdit(), QStringLiteral("A05"));
        QVERIFY(p->DBText3->text().isEmpty()); // not looked up yet: editing has not ended

        bool closed = false;
        if (way == QLatin1String("post")) {
            QTest::mouseClick(p->dbnRewindCyInfo->button(TDBNavigator::nbPost), Qt::LeftButton);
        } else if (way == QLatin1String("leave")) {
            QTest::mouseClick(w.ui()->SpeedButton1, Qt::LeftButton);
        } else {
            closed = w.close();
            QCOMPARE(closed, !stays);
        }
        const QStringList asked = dialogs.texts();
        if (way == QLatin1String("post"))
            QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
        else
            QCOMPARE(asked, QStringList{QStringLiteral("倒筒批号信息有变动，需要保存吗？")});
        if (way == QLatin1String("leave"))
            QCOMPARE(w.pageIndex(), stays ? 3 : 0);

        const QList<QVariantList> stored =
            m_db->rows(QStringLiteral("SELECT pt_code_s, pt_weight_s FROM yt_rewind_cy_info WHERE cy_no = 'R2498Y'"));
        QCOMPARE(stored.size(), saved ? 1 : 0);
        if (saved) {
            QCOMPARE(stored[0][0].toString(), QStringLiteral("A05"));
            QCOMPARE(stored[0][1].toInt(), tubeWeight);
            QCOMPARE(page->qryRewindCyInfo->state(), TSqlQuery::State::Browse);
            QCOMPARE(p->DBText3->text(), QString::number(tubeWeight));
        } else if (stays) {
            QCOMPARE(page->qryRewindCyInfo->state(), TSqlQuery::State::Insert);
            QCOMPARE(p->deRewCyNo->text(), QStringLiteral("R2498Y"));
            QCOMPARE(p->dcbxRewPTCodeS->currentText(), QStringLiteral("A05"));
        } else {
            QCOMPARE(page->qryRewindCyInfo->state(), TSqlQuery::State::Browse);
        }

        // Back on the page after leaving it, nothing unsaved is left: leaving again asks nothing.
        if (way == QLatin1String("leave") && !stays) {
            QTest::mouseClick(w.ui()->SpeedButton4, Qt::LeftButton);
            QCOMPARE(page->qryRewindCyInfo->locate(QStringLiteral("cy_no"), QStringLiteral("R2498Y")), saved);
            if (saved)
                QCOMPARE(p->DBText3->text(), QString::number(tubeWeight));
            QTest::mouseClick(w.ui()->SpeedButton1, Qt::LeftButton);
            QCOMPARE(w.pageIndex(), 0);
            QCOMPARE(dialogs.texts().size(), 1);
        }
        if (!closed && stays) {
            // Cancelled: the user goes on and saves.
            QTest::mouseClick(p->dbnRewindCyInfo->button(TDBNavigator::nbPost), Qt::LeftButton);
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT pt_weight_s FROM yt_rewind_cy_info WHERE cy_no = 'R2498Y'"))
                         .toInt(),
                     tubeWeight);
        }
        m_db->exec(QStringLiteral("DELETE FROM yt_rewind_cy_info WHERE cy_no = 'R2498Y'"));
    }
};

TK_TEST_MAIN_ERP_WITH(TestRewoundRoad, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_rewound_road.moc"
