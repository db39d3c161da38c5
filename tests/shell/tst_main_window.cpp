// The main window against the test ERP: gate, caption, administrator mode, page switching and the
// window's reload messages.

#include "ui_catalogue_page.h"
#include "ui_main.h"

#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "shell/idle_timer.h"
#include "shell/main.h"

#include "catalogue/catalogue_page.h"

#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/app_options.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTest>

using namespace Qt::StringLiterals;

// Builds a real TfmMain for each case and drives it through its buttons, close() and direct calls,
// then compares the datasets, the recorded dialogs and the stored rows. The data module and the
// direct database access are created once and shared by all cases, while the window and its fake
// dialogs live only inside one test function. init() puts back settings, arguments and privilege
// rows, but not the paper tube table, so cases that need a known pt_spec write it themselves. Work
// that the window posts to itself runs only when a test delivers its events.
class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    // Reads and writes the tables without going through the window's datasets, so a check sees
    // what was really stored and not what a dataset still holds in an unposted row.
    std::unique_ptr<TestErp::Direct> m_db;

    // The cast is unchecked and relies on page 0 being the catalogue. The query belongs to the
    // page, so the pointer must not be used after the window is gone.
    static TSqlQuery *catalogue(TfmMain &w) { return static_cast<TCataloguePage *>(w.page(0))->qryPaperTube; }

    int privilegeRows() const
    {
        return m_db->scalar(u"SELECT COUNT(*) FROM yt_sys_priv WHERE module_name = ?"_s, {QStringLiteral("筒芯管家")})
            .toInt();
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void init()
    {
        // The gate case installs a changed copy of the settings and the administrator case adds an
        // argument; both would leak into the next case. The window takes them into account while
        // it is constructed, so they have to be in place before that.
        AppSettings::install(TestErp::settings());
        AppOptions::setProcessArguments({QStringLiteral("tube_keeper")});
        // Starts from no rows, so that the counts of 0 and 4 further down can only come from the
        // window under test.
        m_db->exec(u"DELETE FROM yt_sys_priv WHERE module_name = ?"_s, {QStringLiteral("筒芯管家")});
    }

    void cleanupTestCase()
    {
        // Released in the reverse order of creation. The sample data comes back last because cases
        // leave altered rows behind, A05's pt_spec for one.
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    void captionAndButtonsOutsideAdministratorMode()
    {
        // Declared before the window and therefore destroyed after it, so the fake outlives the
        // window in every case.
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        QVERIFY(w.started());
        QCOMPARE(w.windowTitle(), QStringLiteral("筒芯管家【版本：2023-04-08 09:46:56】"));
        // isHidden() rather than isVisible(): before show() no child is visible, and only
        // isHidden() tells that this button was hidden on its own account.
        QVERIFY(w.ui()->sbtImportPaperTube->isHidden());
        QVERIFY(w.ui()->sbtUploadSelf->isHidden());
        QVERIFY(!w.ui()->sbtUpgradeSelf->isEnabled());
        QCOMPARE(w.pageIndex(), 0);
        QVERIFY(w.ui()->SpeedButton1->isChecked());
        w.show();
        QCOMPARE(privilegeRows(), 0);
        QVERIFY(dialogs.messages.isEmpty());
    }

    void administratorModeRegistersPrivilegesAtShowing()
    {
        AppOptions::setProcessArguments({QStringLiteral("tube_keeper"), QStringLiteral("--admin")});
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        QVERIFY(!w.ui()->sbtImportPaperTube->isHidden());
        QVERIFY(!w.ui()->sbtUploadSelf->isHidden());
        // Construction already reveals the two buttons but writes nothing; the four rows appear
        // with show().
        QCOMPARE(privilegeRows(), 0);
        w.show();
        QCOMPARE(privilegeRows(), 4);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
    }

    void gateRefusalEndsBeforeAnythingElse()
    {
        AppOptions::setProcessArguments({QStringLiteral("tube_keeper"), QStringLiteral("--admin")});
        TAppSettings s = TestErp::settings();
        s.GateAddress = QStringLiteral("10.9.8.");
        AppSettings::install(s);
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        // A refusal does not throw: the constructor finishes and started() carries the result, so
        // whoever creates the window has to ask for it. The pages exist even then, which is why
        // the catalogue query can be inspected below.
        QVERIFY(!w.started());
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("对不起，本软件只能在公司内部网络内使用")});
        QVERIFY(!catalogue(w)->active());
        QCOMPARE(privilegeRows(), 0);
    }

    void firstActivationOpensTheCatalogueOnce()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        QVERIFY(!catalogue(w)->active());
        w.FormActivate();
        QVERIFY(catalogue(w)->active());
        QVERIFY(catalogue(w)->recordCount() > 0);
        // Moves away from the first row, so that a second opening which returned to the start
        // would show up as a changed recNo.
        catalogue(w)->last();
        const int row = catalogue(w)->recNo();
        w.FormActivate(); // later activations do nothing
        QCOMPARE(catalogue(w)->recNo(), row);
    }

    void clickingTheCurrentPageButtonDoesNothing()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.FormActivate();
        TSqlQuery *q = catalogue(w);
        q->edit();
        q->setFieldValue(u"pt_spec"_s, QStringLiteral("未保存"));
        w.ui()->SpeedButton1->click();
        QCOMPARE(w.pageIndex(), 0);
        QVERIFY(w.ui()->SpeedButton1->isChecked());
        QCOMPARE(q->state(), TSqlQuery::State::Edit); // nothing was posted
        // Drops the edit, so the unsaved text never reaches the table.
        q->cancel();
    }

    void leavingTheCataloguePostsAPendingEdit()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.FormActivate();
        TSqlQuery *q = catalogue(w);
        QVERIFY(q->locate(u"pt_code"_s, u"A05"_s));
        q->edit();
        q->setFieldValue(u"pt_spec"_s, QStringLiteral("Φ47×171"));
        // Button numbers run one ahead of page indexes: SpeedButton4 leads to page 3.
        w.ui()->SpeedButton4->click();
        QCOMPARE(w.pageIndex(), 3);
        QVERIFY(w.ui()->SpeedButton4->isChecked());
        QCOMPARE(q->state(), TSqlQuery::State::Browse);
        QCOMPARE(m_db->scalar(u"SELECT pt_spec FROM yt_paper_tube WHERE pt_code='A05'"_s).toString(),
                 QStringLiteral("Φ47×171"));
        // Coming back and leaving again without an edit writes nothing.
        w.ui()->SpeedButton1->click();
        // Changes the row behind the dataset, which was last posted with Φ47×171. If leaving the
        // page wrote the row back without an edit, that older text would replace 'outside'.
        m_db->exec(u"UPDATE yt_paper_tube SET pt_spec='outside' WHERE pt_code='A05'"_s);
        w.ui()->SpeedButton2->click();
        QCOMPARE(m_db->scalar(u"SELECT pt_spec FROM yt_paper_tube WHERE pt_code='A05'"_s).toString(), u"outside"_s);
        QVERIFY(dialogs.messages.isEmpty());
    }

    void aRefusedWriteWhileLeavingIsReread()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.FormActivate();
        TSqlQuery *q = catalogue(w);
        QVERIFY(q->locate(u"pt_code"_s, u"A05"_s));
        q->edit();
        q->setFieldValue(u"pt_code"_s, QStringLiteral("A03")); // a duplicate code: the server refuses it
        w.ui()->SpeedButton2->click();
        // The refusal is reported by the page's update-error handler and the switch goes on; the
        // catalogue is re-read once the click has returned.
        QCOMPARE(w.pageIndex(), 1);
        QCOMPARE(dialogs.messages.size(), 1);
        // Only the start is compared, because the server's own wording follows the colon.
        QVERIFY2(dialogs.lastText().startsWith(
                     QStringLiteral("纸管颜色代码 A03 已经存在\nqryPaperTube更新服务器上的数据时遇到错误[1062]: ")),
                 qPrintable(dialogs.lastText()));
        QCOMPARE(q->fieldValue(u"pt_code"_s).toString(), u"A03"_s); // not re-read yet
        // Delivers just the events posted to this window, without running a whole event loop, so
        // the states before and after the re-read can be told apart.
        QCoreApplication::sendPostedEvents(&w);
        QCOMPARE(q->fieldValue(u"pt_code"_s).toString(), u"A05"_s); // the stored row, current again
    }

    void reopenMessageRunsAfterTheDeleteHandler()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.FormActivate();
        TSqlQuery *q = catalogue(w);
        // Leaves A05 as the only row, so that the delete below empties the table and the reopened
        // dataset has to cope with no rows.
        m_db->exec(u"DELETE FROM yt_paper_tube WHERE pt_code <> 'A05'"_s);
        q->refresh();
        QCOMPARE(q->recordCount(), 1);
        int opens = 0;
        // Hooked after the first activation has opened the dataset, so the counter sees only the
        // reopening that follows the delete.
        q->addHook(TSqlQuery::Event::AfterOpen, this, [&](TSqlQuery *) { ++opens; });
        q->deleteRecord();
        QCOMPARE(opens, 0); // posted, not run inside the delete
        QCoreApplication::sendPostedEvents(&w);
        QCOMPARE(opens, 1);
        QVERIFY(q->active());
        QVERIFY(q->isEmpty());
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt(), 0);
        // Later cases locate A05 and need the rows back before the final reload.
        TestErp::reloadSampleData();
    }

    void closeQuestionAndIdleTimer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("stored");
        // Yes stores the edit and closes, No closes and leaves the old value, Cancel does neither.
        // The answer travels as an int and is cast back to the button in the test.
        QTest::newRow("yes") << int(TDialogs::Button::Yes) << true << QStringLiteral("改过");
        QTest::newRow("no") << int(TDialogs::Button::No) << true << QStringLiteral("Φ47×170");
        QTest::newRow("cancel") << int(TDialogs::Button::Cancel) << false << QStringLiteral("Φ47×170");
    }
    void closeQuestionAndIdleTimer()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QString, stored);
        // The table keeps what the previous data row stored: after "yes" it holds 改过, and "no"
        // could not find Φ47×170 without this reset.
        m_db->exec(u"UPDATE yt_paper_tube SET pt_spec=? WHERE pt_code='A05'"_s, {QStringLiteral("Φ47×170")});
        TFakeDialogs dialogs;
        // The question is asked inside close(), so its answer must be waiting beforehand.
        dialogs.answers.enqueue(TDialogs::Button(answer));
        TfmMain w(nullptr);
        w.show();
        w.FormActivate();
        TSqlQuery *q = catalogue(w);
        QVERIFY(q->locate(u"pt_code"_s, u"A05"_s));
        q->edit();
        q->setFieldValue(u"pt_spec"_s, QStringLiteral("改过"));
        QCOMPARE(w.close(), closes);
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("纸管信息有变动，需要保存吗？")});
        // The idle timer may stop only when the window really closes; after Cancel the program
        // goes on and still needs it.
        QCOMPARE(w.itmChecker()->isAutoEnabled(), !closes);
        QCOMPARE(m_db->scalar(u"SELECT pt_spec FROM yt_paper_tube WHERE pt_code='A05'"_s).toString(), stored);
        q->cancel();
    }

    // What the user typed into a catalogue cell and never confirmed is not lost: typing puts the row
    // into edit state, and leaving the page or closing the window hands the text over first.
    void textTypedIntoTheGridIsKept_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("page change") << false;
        QTest::newRow("close, answered yes") << true;
    }
    void textTypedIntoTheGridIsKept()
    {
        QFETCH(bool, byClosing);
        m_db->exec(u"UPDATE yt_paper_tube SET pt_spec=? WHERE pt_code='A05'"_s, {QStringLiteral("Φ47×170")});
        TFakeDialogs dialogs;
        // Only the closing run uses this answer, since a page change posts without asking.
        dialogs.answers.enqueue(TDialogs::Button::Yes);
        TfmMain w(nullptr);
        w.show();
        // Keyboard focus is needed for the cell editor, so the test waits until the window is
        // really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FormActivate();
        auto *page = static_cast<TCataloguePage *>(w.page(0));
        TSqlQuery *q = page->qryPaperTube;
        QVERIFY(q->locate(u"pt_code"_s, u"A05"_s));
        TDBGrid *grid = page->ui()->dgCyTube;
        grid->setFocus();
        // The record number serves directly as the model row, so the grid's current cell and the
        // dataset's current row agree.
        grid->setCurrentIndex(grid->model()->index(q->recNo(), 2)); // pt_spec
        QTest::keyClick(grid, Qt::Key_X);                           // opens the cell editor with the key
        // Focus must have moved from the grid to the editor it opened, because the second key is
        // sent to whichever widget has the focus.
        QVERIFY(QApplication::focusWidget() && QApplication::focusWidget() != grid);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_9);
        QVERIFY(grid->editorOpen()); // the text is still in the cell editor
        // The row is in edit state although the text has not reached the dataset. That state is
        // what makes a pending change visible to the Post button and to the close question.
        QCOMPARE(q->state(), TSqlQuery::State::Edit);
        QVERIFY(page->ui()->dbnCyTube->button(TDBNavigator::nbPost)->isEnabled());
        if (byClosing) {
            QVERIFY(w.close());
            QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("纸管信息有变动，需要保存吗？")});
        } else {
            w.ui()->SpeedButton4->click();
            QCOMPARE(w.pageIndex(), 3);
        }
        QCOMPARE(q->state(), TSqlQuery::State::Browse);
        // The first key replaces the old cell text instead of adding to it, so X and then 9 store
        // "x9" and nothing of Φ47×170 remains.
        QCOMPARE(m_db->scalar(u"SELECT pt_spec FROM yt_paper_tube WHERE pt_code='A05'"_s).toString(), u"x9"_s);
    }

    void closingWithoutAChangeAsksNothing()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        w.FormActivate();
        QVERIFY(w.close());
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(!w.itmChecker()->isEnabled());
    }

    void progressBar_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("visible");
        // Both ends of 0 to 100 count as progress and show the bar; one step outside on either
        // side hides it.
        QTest::newRow("0") << 0 << true;
        QTest::newRow("55") << 55 << true;
        QTest::newRow("100") << 100 << true;
        QTest::newRow("-1") << -1 << false;
        QTest::newRow("101") << 101 << false;
    }
    void progressBar()
    {
        QFETCH(int, percent);
        QFETCH(bool, visible);
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        // Hides the bar first, so that its visibility below is the result of the second call
        // alone.
        w.UpdateProgress(-1);
        w.UpdateProgress(percent);
        QCOMPARE(w.ui()->pb->isVisible(), visible);
        if (visible)
            QCOMPARE(w.ui()->pb->value(), percent);
    }

    void openDatasetRestoresTheCursorOnError()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TSqlQuery broken;
        broken.setObjectName("broken");
        broken.setConnection(m_dm->ErpDB);
        broken.setSQL(u"select * from no_such_table"_s);
        // The table does not exist, so opening fails on the server. The exception has to reach the
        // caller, with the dataset left closed.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, w.OpenDataset(&broken, false));
        QVERIFY(!broken.active());
        // A null pointer means that no override cursor is left on Qt's stack; a missed restore
        // would keep it over the whole application.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void processSheetPageKeepsTheChosenRange()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.FormActivate();
        w.ui()->SpeedButton2->click();
        auto *range = w.page(1)->findChild<QComboBox *>(u"cbxCyNoDateRange"_s);
        auto *list = w.page(1)->findChild<QListWidget *>(u"lbxCy"_s);
        QVERIFY(range && list);
        QCOMPARE(range->currentIndex(), 0); // the first visit chose the latest plan
        range->setCurrentIndex(3);
        // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so
        // the test sends it to make the page reload its list.
        emit range->activated(3);
        const int all = list->count();
        // Entry 3 applies no date limit: the list must hold as many sheets as the table has rows.
        // Returning to the page must keep this entry and not choose the latest plan again.
        QCOMPARE(all, m_db->scalar(u"SELECT COUNT(*) FROM ct_technology"_s).toInt());
        w.ui()->SpeedButton1->click();
        w.ui()->SpeedButton2->click();
        QCOMPARE(range->currentIndex(), 3);
        QCOMPARE(list->count(), all);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
    }

    void handoverBringsTheWindowBack()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        w.setWindowState(Qt::WindowMinimized);
        QVERIFY(w.isMinimized());
        // Called directly, in place of a real handover of arguments. The window must come out of
        // the minimized state as well as be visible, since a minimized window can still count as
        // visible in Qt.
        w.ServerReceivedParams({QStringLiteral("--admin")});
        QVERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
    }
};

TK_TEST_MAIN_ERP_WITH(TestMainWindow, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_main_window.moc"
