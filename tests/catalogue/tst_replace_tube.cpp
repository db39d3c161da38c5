// The catalogue page's 批量替换纸管 against the test ERP and the emulator: when the button serves,
// what the dialog lists and offers, its refusals, the confirmation, the stop (also while a usage row
// waits for a lock), and the question when the window is to close during a run.
#include "ui_catalogue_page.h"
#include "ui_dlg_replace_tube.h"

#include "tests/model/process_sheet_fixtures.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "catalogue/catalogue_page.h"
#include "catalogue/dlg_replace_tube.h"

#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

const QString OldCode = u"TKR5"_s;
const QString NewCode = u"TKR8"_s;

} // namespace

class TestReplaceTube : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<ScratchErp> m_erp;
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TTubeCatalogue> m_tubes;
    std::unique_ptr<TCataloguePage> m_page;
    QList<int> m_ids;

    TSqlQuery *q() const { return m_page->qryPaperTube; }
    QPushButton *button() const { return m_page->ui()->sbtReplaceTube; }
    TdlgReplaceTube *dialog() const { return m_page->replaceTubeDialog(); }
    Ui::TdlgReplaceTube *d() const { return dialog()->ui(); }

    QString stored(int row, const QString &key) { return m_erp->parameter(m_ids[row], key).toString(); }

    // Opens the dialog for the scratch tube.
    void openDialog()
    {
        QVERIFY(q()->locate(u"pt_code"_s, OldCode));
        button()->click();
        QVERIFY(dialog());
        QVERIFY(dialog()->isVisible());
    }

    QStringList column(int c) const
    {
        QStringList texts;
        for (int row = 0; row < d()->sgSheets->rowCount(); ++row)
            texts << d()->sgSheets->item(row, c)->text();
        return texts;
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_erp = std::make_unique<ScratchErp>();
        TestErp::Direct &db = m_erp->db();
        db.exec(u"DELETE FROM yt_paper_tube WHERE pt_code IN ('TKR5', 'TKR8', 'TKR9', '/')"_s);
        db.exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight, left_deviation, right_deviation) VALUES "
                "('TKR5', 'Φ54×170', 30, -2, 2), ('TKR8', 'Φ54×190', 28, -2, 2)"_s);
    }

    void init()
    {
        QFile::remove(TErpChangeJournal::instance().path()); // no open change of an earlier case
        m_erp->removeAll();
        m_ids = {
            m_erp->addSheet(u"TKPG-RD1"_s, uR"({"p294":"1","p29":"TKR5","p320":"30","p299":"/","p321":""})"_s),
            m_erp->addSheet(u"TKPG-RD2"_s, uR"({"p300":"2","p29":"/","p320":"","p299":"TKR5","p321":"30"})"_s),
            m_erp->addSheet(
                u"TKPG-RD3"_s,
                uR"({"p302":"1","p294":"1","p300":"2","p29":"TKR5","p320":"30","p299":"TKR5","p321":"30"})"_s),
        };
        m_dialogs = std::make_unique<TFakeDialogs>();
        m_tubes = std::make_unique<TTubeCatalogue>(m_dm->ErpDB, m_dm->ErpDBTran);
        m_page = std::make_unique<TCataloguePage>(m_tubes.get());
        m_page->firstActivation();
        QVERIFY(q()->active());
    }

    void cleanup()
    {
        m_page.reset();
        m_tubes.reset();
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        m_erp->db().exec(u"DELETE FROM yt_paper_tube WHERE pt_code IN ('TKR5', 'TKR8', 'TKR9', '/')"_s);
        m_erp.reset();
        m_dm.reset();
    }

    void buttonServesACurrentRowNotBeingEdited()
    {
        QVERIFY(q()->recNo() >= 0);
        QVERIFY(button()->isEnabled());
        q()->edit();
        QVERIFY(!button()->isEnabled());
        q()->cancel();
        QVERIFY(button()->isEnabled());
        q()->append();
        QVERIFY(!button()->isEnabled());
        q()->cancel();
        QVERIFY(button()->isEnabled());
        q()->close();
        QVERIFY(!button()->isEnabled());
        q()->open();
        QVERIFY(button()->isEnabled());

        // A value typed into the grid and not yet confirmed counts as an edit: no dialog.
        QVERIFY(q()->locate(u"pt_code"_s, OldCode));
        q()->edit();
        q()->setFieldValue(u"pt_spec"_s, u"Φ60×230"_s);
        button()->setEnabled(true); // as if clicked in the moment before it turned off
        button()->click();
        QVERIFY(!dialog());
        QVERIFY(!button()->isEnabled());
        q()->cancel();
    }

    void noSheetUsesTheTube()
    {
        m_erp->removeAll();
        QVERIFY(q()->locate(u"pt_code"_s, OldCode));
        button()->click();
        QVERIFY(!dialog());
        QCOMPARE(m_dialogs->texts(), QStringList{u"当前没有工艺单使用纸管 TKR5"_s});
    }

    // A row whose code is "no tube" is no tube kind: replacing it would put tubes on coverings
    // that have none (the scratch sheets hold "/" on one covering each).
    void noTubeRowIsRefused()
    {
        m_erp->db().exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight) VALUES('/', '', 0)"_s);
        q()->close();
        q()->open();
        QVERIFY(q()->locate(u"pt_code"_s, u"/"_s));
        button()->click();
        QVERIFY(!dialog());
        QCOMPARE(m_dialogs->texts(), QStringList{u"当前行没有纸管颜色代码，不能批量替换"_s});
        m_erp->db().exec(u"DELETE FROM yt_paper_tube WHERE pt_code = '/'"_s);
    }

    void dialogShowsTheTubeAndItsSheets()
    {
        openDialog();
        QCOMPARE(d()->lbOldCode->text(), OldCode);
        QCOMPARE(d()->lbOldSpec->text(), u"Φ54×170"_s);
        QCOMPARE(d()->lbOldWeight->text(), u"30"_s);
        QCOMPARE(d()->lbSheetCount->text(), u"共 3 个工艺单"_s);
        QCOMPARE(column(0), (QStringList{u"TKPG-RD1"_s, u"TKPG-RD2"_s, u"TKPG-RD3"_s}));
        QCOMPARE(column(1), (QStringList{u"单包"_s, u"单包"_s, u"双包"_s}));
        QCOMPARE(column(2), (QStringList{u"S"_s, u"Z"_s, u"S+Z"_s}));
        QCOMPARE(dialog()->tickedRows(), (QList<int>{0, 1, 2}));
        // The current row of the catalogue stays where it was.
        QCOMPARE(q()->fieldValue(u"pt_code"_s).toString(), OldCode);

        // The picker: catalogue codes filtered by what is typed (upper-cased, from the start), each
        // shown with its weight; a pick puts the code into the edit and shows its weight.
        d()->edNewCode->setFocus();
        QTest::keyClicks(d()->edNewCode, u"tkr"_s);
        QCOMPARE(d()->edNewCode->text(), u"TKR"_s);
        QCOMPARE(d()->lbxNewCode->count(), 2);
        QCOMPARE(d()->lbxNewCode->item(1)->text(), NewCode);
        const auto *shown = qobject_cast<QStyledItemDelegate *>(d()->lbxNewCode->itemDelegate());
        QVERIFY(shown);
        QCOMPARE(shown->displayText(NewCode, QLocale()), u"TKR8　（28克）"_s);
        QTest::keyClick(d()->edNewCode, Qt::Key_Down);
        QTest::keyClick(d()->edNewCode, Qt::Key_Down);
        QTest::keyClick(d()->edNewCode, Qt::Key_Return);
        QCOMPARE(d()->edNewCode->text(), NewCode);
        QCOMPARE(d()->lbNewWeight->text(), u"28"_s);
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("untick");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing picked") << QString() << false << u"请选择替换用的纸管"_s;
        QTest::newRow("blanks only") << u"  "_s << false << u"请选择替换用的纸管"_s;
        QTest::newRow("no tube") << u"/"_s << false << u"不能替换为无纸管（/）"_s;
        QTest::newRow("the same tube") << OldCode << false << u"替换用的纸管与被替换的纸管相同"_s;
        QTest::newRow("the same tube with blanks") << u" TKR5 "_s << false << u"替换用的纸管与被替换的纸管相同"_s;
        QTest::newRow("not in the catalogue") << u"TKR9"_s << false << u"纸管颜色 TKR9 不存在"_s;
        QTest::newRow("another case is another code") << u"tkr8"_s << false << u"纸管颜色 tkr8 不存在"_s;
        QTest::newRow("no sheet ticked") << NewCode << true << u"请勾选要替换纸管的工艺单"_s;
    }

    void refusals()
    {
        QFETCH(QString, code);
        QFETCH(bool, untick);
        QFETCH(QString, message);
        openDialog();
        d()->edNewCode->setText(code);
        if (untick)
            for (int row = 0; row < d()->sgSheets->rowCount(); ++row)
                d()->sgSheets->item(row, 0)->setCheckState(Qt::Unchecked);
        d()->sbtReplace->click();
        QCOMPARE(m_dialogs->texts(), QStringList{message}); // no confirmation was asked
        QVERIFY(!dialog()->replacement());
        QCOMPARE(stored(0, u"p29"_s), OldCode);
        QCOMPARE(m_erp->usageRowCount(u"TKPG-RD1"_s), 0);
        QVERIFY(d()->gbxNewTube->isEnabled());
    }

    void declinedConfirmationSendsNothing()
    {
        openDialog();
        d()->edNewCode->setText(NewCode);
        d()->sgSheets->item(1, 0)->setCheckState(Qt::Unchecked);
        m_dialogs->answers.enqueue(TDialogs::Button::No);
        d()->sbtReplace->click();
        QCOMPARE(m_dialogs->texts(), QStringList{u"将 2 个工艺单的纸管 TKR5 替换为 TKR8？"_s});
        QVERIFY(!dialog()->replacement());
        QCOMPARE(stored(0, u"p29"_s), OldCode);
        QCOMPARE(m_erp->usageRowCount(u"TKPG-RD1"_s), 0);
    }

    // 停止 while the first sheet's request is out: that sheet is completed, the others stay as they
    // were and can be run later from the list.
    void stopAfterTheSheetInFlight()
    {
        Emulator slow(u"delay:600"_s);
        EndpointSettings settings(slow.port());
        openDialog();
        d()->edNewCode->setText(NewCode);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        bool sawRunning = false;
        onFirstRequest(slow.port(), dialog(), [&] {
            sawRunning = dialog()->isRunning() && d()->sbtStop->isEnabled() && !d()->sbtReplace->isEnabled() &&
                         !d()->sbtClose->isEnabled() && !d()->gbxNewTube->isEnabled();
            QTest::mouseClick(d()->sbtStop, Qt::LeftButton);
        });
        QSignalSpy finished(dialog(), &TdlgReplaceTube::runFinished);
        d()->sbtReplace->click();
        QVERIFY(sawRunning);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_dialogs->texts(), QStringList{u"将 3 个工艺单的纸管 TKR5 替换为 TKR8？"_s});
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"未处理"_s, u"未处理"_s}));
        QCOMPARE(stored(0, u"p29"_s), NewCode);
        QCOMPARE(stored(1, u"p299"_s), OldCode);
        QCOMPARE(stored(2, u"p29"_s), OldCode);
        QCOMPARE(m_erp->usageRowCount(u"TKPG-RD2"_s), 0);
        QCOMPARE(d()->pbRun->value(), 1);

        // The done sheet has no tick any more; the others can be run now, by the same tube.
        QCOMPARE(dialog()->tickedRows(), (QList<int>{1, 2}));
        QCOMPARE(d()->sbtReplace->text(), u"重试"_s);
        QVERIFY(d()->sbtReplace->isEnabled());
        QVERIFY(!d()->gbxNewTube->isEnabled());
        QVERIFY(d()->sbtSaveResults->isEnabled());
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        d()->sbtReplace->click();
        QCOMPARE(m_dialogs->lastText(), u"将 2 个工艺单的纸管 TKR5 替换为 TKR8？"_s);
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
        QCOMPARE(stored(2, u"p299"_s), NewCode);
        QVERIFY(!d()->sbtReplace->isEnabled()); // nothing left to run
    }

    // A retry takes the replacement tube's weight from the catalogue in the database at that time
    // (another user may have changed it; the catalogue page still shows the old one), and is refused
    // while the tube is not in the catalogue.
    void retryTakesTheCatalogueWeightOfTheTime()
    {
        TestErp::Direct &db = m_erp->db();
        auto restore = qScopeGuard([&db] {
            db.exec(u"DELETE FROM yt_paper_tube WHERE pt_code = 'TKR8'"_s);
            db.exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight, left_deviation, right_deviation) "
                    "VALUES('TKR8', 'Φ54×190', 28, -2, 2)"_s);
        });
        {
            Emulator refusing(u"fail-tech:%1"_s.arg(m_ids[1]));
            EndpointSettings settings(refusing.port());
            openDialog();
            d()->edNewCode->setText(NewCode);
            m_dialogs->answers.enqueue(TDialogs::Button::Yes);
            d()->sbtReplace->click();
        }
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"失败"_s, u"成功"_s}));
        QCOMPARE(stored(0, u"p320"_s), u"28"_s);

        EndpointSettings settings(TestErp::emulatorPort());
        db.exec(u"DELETE FROM yt_paper_tube WHERE pt_code = 'TKR8'"_s);
        d()->sbtReplace->click();
        QCOMPARE(m_dialogs->lastText(), u"纸管颜色 TKR8 不存在"_s);
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"失败"_s, u"成功"_s}));
        QCOMPARE(stored(1, u"p299"_s), OldCode);

        db.exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight, left_deviation, right_deviation) "
                "VALUES('TKR8', 'Φ54×190', 29, -2, 2)"_s);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        d()->sbtReplace->click();
        QCOMPARE(m_dialogs->lastText(), u"将 1 个工艺单的纸管 TKR5 替换为 TKR8？"_s);
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
        QCOMPARE(stored(1, u"p299"_s), NewCode);
        QCOMPARE(stored(1, u"p321"_s), u"29"_s);
        QCOMPARE(m_erp->todaysUsage(u"TKPG-RD2"_s).value(5).toInt(), 29);
        QCOMPARE(stored(0, u"p320"_s), u"28"_s); // done in the first run, not touched again
    }

    // Another session holds the usage table locked (a backup) while the first sheet's usage row is
    // written: the statement waits without freezing the window, so 停止 pressed meanwhile stops the
    // run before the next sheet, and the wait ends after the session's lock wait.
    void stopWhileAUsageRowWaitsForALock()
    {
        EndpointSettings endpoint(TestErp::emulatorPort());
        const TAppSettings saved = AppSettings::current();
        TAppSettings settings = saved;
        settings.ErpDbReadWriteTimeoutSeconds = 6; // a lock wait of two seconds
        AppSettings::install(settings);
        const auto restore = qScopeGuard([&saved] { AppSettings::install(saved); });
        openDialog();
        d()->edNewCode->setText(NewCode);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);

        TestErp::TableLock backup(u"yt_paper_tube_usage"_s);
        TestErp::Direct probe;
        bool stopPressed = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, dialog(), [&] {
            if (!stopPressed && TestErp::TableLock::waitingSessions(probe) > 0) {
                stopPressed = true;
                QTest::mouseClick(d()->sbtStop, Qt::LeftButton);
            }
        });
        poll.start();
        d()->sbtReplace->click();
        poll.stop();
        backup.release();
        QVERIFY(stopPressed);
        QCOMPARE(column(3), (QStringList{u"待核对"_s, u"未处理"_s, u"未处理"_s}));
        QVERIFY2(column(4).value(0).startsWith(u"ERP 已更新工艺单，但纸管使用记录没有写入：数据正被其他人修改"_s),
                 qPrintable(column(4).value(0)));
        QCOMPARE(stored(0, u"p29"_s), NewCode);
        QCOMPARE(m_erp->usageRowCount(u"TKPG-RD1"_s), 0);
        QCOMPARE(stored(1, u"p299"_s), OldCode);

        // Once the backup is over the retry writes the missing row.
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        d()->sbtReplace->click();
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
        QCOMPARE(m_erp->usageRowCount(u"TKPG-RD1"_s), 1);
    }

    // Closing the dialog during a run does not abandon it: it stops after the sheet in flight.
    void closingTheDialogStopsTheRun()
    {
        Emulator slow(u"delay:600"_s);
        EndpointSettings settings(slow.port());
        openDialog();
        d()->edNewCode->setText(NewCode);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        onFirstRequest(slow.port(), dialog(), [&] { dialog()->close(); });
        d()->sbtReplace->click();
        QVERIFY(dialog()->isVisible());
        QCOMPARE(column(3), (QStringList{u"成功"_s, u"未处理"_s, u"未处理"_s}));
        dialog()->close();
        QTRY_VERIFY(!dialog());
    }

    // The window's close question reaches the page during a run: "No" lets the run go on, "Yes"
    // stops it after the sheet in flight and asks for the window's close once it has stopped.
    void windowCloseDuringARun_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("go on") << false;
        QTest::newRow("stop and close") << true;
    }

    void windowCloseDuringARun()
    {
        QFETCH(bool, stop);
        Emulator slow(u"delay:600"_s);
        EndpointSettings settings(slow.port());
        openDialog();
        d()->edNewCode->setText(NewCode);
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        m_dialogs->answers.enqueue(stop ? TDialogs::Button::Yes : TDialogs::Button::No);
        bool mayClose = true;
        onFirstRequest(slow.port(), dialog(), [&] { mayClose = m_page->closeQuery(); });
        QSignalSpy closeAsked(m_page.get(), &TPage::closeWindowRequested);
        d()->sbtReplace->click();
        QVERIFY(!mayClose);
        QCOMPARE(m_dialogs->texts().value(1), u"正在批量替换纸管。要在当前工艺单处理完后停止并退出吗？"_s);
        if (stop) {
            QCOMPARE(column(3), (QStringList{u"成功"_s, u"未处理"_s, u"未处理"_s}));
            QCOMPARE(closeAsked.size(), 1);
        } else {
            QCOMPARE(column(3), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
            QCOMPARE(closeAsked.size(), 0);
        }
        // Once the run is over the page no longer holds the close.
        QVERIFY(m_page->closeQuery());
    }
};

TK_TEST_MAIN_ERP_WITH(TestReplaceTube, TCurlGlobal, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_replace_tube.moc"
