// The process-sheet page on a real window against the test ERP and the ERP endpoint emulator.
#include "ui_process_sheet_page.h"

#include "tests/model/process_sheet_fixtures.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "process_sheet/process_sheet_page.h"

#include "widgets/error_report.h"

#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"
#include "model/tube_catalogue.h"

#include "erp/erpdb.h"

#include "database/sql_query.h"

#include "base/app_settings.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

// initTestCase stores one sheet for each of these batch numbers, and groupRules_data lists how the
// page shows each of them.
const QString D1 = ScratchPrefix + QStringLiteral("-D1"); // double-covered, fixed weight
const QString S1 = ScratchPrefix + QStringLiteral("-S1"); // S only, no weight stored
const QString ZZ = ScratchPrefix + QStringLiteral("-ZZ"); // both coverings Z
const QString SZ = ScratchPrefix + QStringLiteral("-SZ"); // S and Z, weight 0 on S
const QString NT = ScratchPrefix + QStringLiteral("-NT"); // no twist at all

// Reads every row, hidden ones included, so a filter passes these tests only if it takes rows out
// of the list and does not just hide them.
QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int r = 0; r < list->count(); ++r)
        texts << list->item(r)->text();
    return texts;
}

// Joins the bounds with a hyphen, as in the stored text, so an empty row reads "-".
QStringList gridRows(const TNetWeightRangeGrid *grid)
{
    QStringList rows;
    for (int r = 0; r < grid->rowCount(); ++r)
        rows << grid->cellText(r, 0) + QLatin1Char('-') + grid->cellText(r, 1);
    return rows;
}

} // namespace

// Runs the page in a shown main window against scratch sheets. The ERP fixture, the sheets and the
// catalogue query are made once in initTestCase, while init builds a new window and page for each
// test function and data row. Most tests call listOnly or selectBatch, act through the widgets,
// and then compare the widgets, the sheet in m_page->techInfo, the usage rows and the last request
// the emulator received.
class TestProcessSheetPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstVisitChoosesTheLatestPlan();
    void groupRules_data();
    void groupRules();
    void filterRemovingTheSelectionClearsTheSheet();
    void rangeWithoutPlansClearsTheSheet();
    void firstVisitWithoutABatchLeavesNothingToSend_data();
    void firstVisitWithoutABatchLeavesNothingToSend();
    void enterWithNothingSelectedIsConsumed();
    void popupFollowsTheEnteredEdit();
    void enterPicksTheHighlightedEntry();
    void leavingAColourEditLooksUpItsWeight();
    void inputElsewhereHidesThePopup();
    void colourNotInCatalogue_data();
    void colourNotInCatalogue();
    void updateFromThePage_data();
    void updateFromThePage();
    void rangeErrorStopsBeforeSending();
    void lostAnswerIsCheckedByTheNextClick();

private:
    // Lists only that batch, with nothing selected yet.
    void listOnly(const QString &batch);
    void selectBatch(const QString &batch);
    Ui::TProcessSheetPage *ui() const { return m_page->ui(); }

    std::unique_ptr<ScratchErp> m_erp;
    std::unique_ptr<TErpDB> m_catalogueDb;
    // Built on m_catalogueDb and handed to every page, so that database object has to outlive each
    // window.
    TTubeCatalogue *m_tubes = nullptr;
    // Borrowed from m_tubes and shared by all pages. A colour look-up moves its current row, so no
    // test may assume where it stands at the start.
    TSqlQuery *m_qryPaperTube = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    // Owned by the window through its central widget; cleanup only clears the pointer.
    TProcessSheetPage *m_page = nullptr;
};

void TestProcessSheetPage::initTestCase()
{
    m_erp = std::make_unique<ScratchErp>();
    // The keys return in the update request: p29 and p320 are the first colour and weight, p299
    // and p321 the second, and p319 the ranges. D1 stores its ranges out of order, so groupRules
    // sees the stored order and updateFromThePage the sorted one.
    m_erp->addSheet(D1, QStringLiteral(R"({"p302":"1","p294":"1","p300":"2","p29":"C05","p320":"32","p299":"C05",)"
                                       R"("p321":"32","p34":"1.5+3","p319":"201-300, 100-200"})"));
    m_erp->addSheet(S1, QStringLiteral(R"({"p302":"0","p294":"1","p300":"","p29":"A01","p320":"","p299":"/",)"
                                       R"("p34":"2.0"})"));
    m_erp->addSheet(ZZ, QStringLiteral(R"({"p294":"2","p300":"2","p29":"B02","p320":"36","p299":"B02","p321":"36"})"));
    m_erp->addSheet(SZ, QStringLiteral(R"({"p294":"1","p300":"2","p29":"A05","p320":"0","p299":"HB-2","p321":"30"})"));
    m_erp->addSheet(NT, QStringLiteral(R"({"p29":"/","p299":"/"})"));

    // The catalogue query as the catalogue page holds it.
    m_catalogueDb = std::make_unique<TErpDB>();
    m_tubes = new TTubeCatalogue(m_catalogueDb.get(), m_catalogueDb->Transaction(), m_catalogueDb.get());
    m_qryPaperTube = m_tubes->query();
    // Opened once and left open, because the pages look up colours and weights in this query.
    m_qryPaperTube->open();
}

void TestProcessSheetPage::init()
{
    // Usage rows left by an earlier case would upset the tests that expect exactly none or one.
    m_erp->removeUsage();
    m_window = std::make_unique<QMainWindow>();
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    m_page = new TProcessSheetPage(m_tubes);
    // Adding the page to the layout gives it the central widget as parent, and with that its
    // owner.
    layout->addWidget(m_page);
    m_window->setCentralWidget(central);
    m_window->resize(1133, 646);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    // Several tests wait for a widget to gain or lose focus, which happens only in an active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestProcessSheetPage::cleanup()
{
    // Destroys the page along with the window, so m_page dangles until the next line clears it.
    m_window.reset();
    m_page = nullptr;
    // A plan left behind could become the latest plan for the next test.
    m_erp->removePlans();
}

void TestProcessSheetPage::cleanupTestCase()
{
    m_catalogueDb.reset();
    m_erp.reset();
}

// A failed comparison in this helper by default returns from the helper only, so the calling test
// runs on.
void TestProcessSheetPage::listOnly(const QString &batch)
{
    ui()->cbxCyNoDateRange->setCurrentIndex(3);
    // Called explicitly after setting the index, so the list is filled without relying on a signal
    // from a change made by code. The tests use choice 3 as the one that lists batches whether or
    // not they are in a plan.
    m_page->cbxCyNoDateRangeSelect();
    ui()->edCyFilter->setText(batch);
    QCOMPARE(itemTexts(ui()->lbxCy), QStringList{batch});
    QVERIFY(!ui()->gbxCy->isEnabled());
}

void TestProcessSheetPage::selectBatch(const QString &batch)
{
    listOnly(batch);
    // Changing the current row makes the page read the sheet at once, so the label and techInfo
    // can be checked without waiting.
    ui()->lbxCy->setCurrentRow(0);
    QCOMPARE(ui()->lbCyNo->text(), batch);
    QCOMPARE(m_page->techInfo.batch_num, batch);
}

void TestProcessSheetPage::firstVisitChoosesTheLatestPlan()
{
    // No range is chosen until pageEntered runs; index -1 is how the page can tell a first visit
    // from a later one.
    QCOMPARE(ui()->cbxCyNoDateRange->currentIndex(), -1);
    QCOMPARE(ui()->cbxCyNoDateRange->count(), 4);
    QCOMPARE(ui()->cbxCyNoDateRange->itemText(0), QStringLiteral("最新的开机计划中的批号"));

    const int sz = m_erp->db().scalar(QStringLiteral("SELECT id FROM ct_technology WHERE batch_num = ?"), {SZ}).toInt();
    const int d1 = m_erp->db().scalar(QStringLiteral("SELECT id FROM ct_technology WHERE batch_num = ?"), {D1}).toInt();
    // The plan names SZ before D1, while the page is expected to list D1 first, so the list does
    // not follow the order in the plan.
    m_erp->addPlan(-30, {sz, d1});

    m_page->pageEntered();
    QCOMPARE(ui()->cbxCyNoDateRange->currentIndex(), 0);
    QCOMPARE(itemTexts(ui()->lbxCy), (QStringList{D1, SZ}));
    QCOMPARE(ui()->edCyFilter->items(), (QStringList{D1, SZ}));
    // The first batch is selected without a click, and its sheet is loaded as part of entering the
    // page.
    QCOMPARE(ui()->lbxCy->currentRow(), 0);
    QCOMPARE(ui()->lbCyNo->text(), D1);
    QVERIFY(ui()->gbxCy->isEnabled());
    QVERIFY(m_page->techInfo.found);

    // A later visit keeps the user's choice.
    ui()->cbxCyNoDateRange->setCurrentIndex(3);
    m_page->cbxCyNoDateRangeSelect();
    const int all = ui()->lbxCy->count();
    // The latest plan holds two batches. Only a longer list can show that the second visit did not
    // fall back to that plan.
    QVERIFY(all > 2);
    m_page->pageEntered();
    QCOMPARE(ui()->cbxCyNoDateRange->currentIndex(), 3);
    QCOMPARE(ui()->lbxCy->count(), all);
}

void TestProcessSheetPage::firstVisitWithoutABatchLeavesNothingToSend_data()
{
    QTest::addColumn<bool>("loadFails");
    QTest::newRow("latest plan empty") << false;
    QTest::newRow("load fails") << true;
}

// Both cases must end alike: an empty list, a disabled sheet group and update button, and no sheet
// found. They differ only in the message, which appears when the load fails but not for a plan
// without batches.
void TestProcessSheetPage::firstVisitWithoutABatchLeavesNothingToSend()
{
    QFETCH(bool, loadFails);
    const TAppSettings saved = AppSettings::current();
    // The settings are global, so they are put back even when a comparison fails and leaves early.
    // Otherwise later tests would look for a database that does not exist.
    const auto restore = qScopeGuard([&] { AppSettings::install(saved); });
    if (loadFails) {
        TAppSettings broken = saved;
        broken.ErpDbName = QStringLiteral("no_such_database");
        AppSettings::install(broken);
    } else {
        m_erp->addPlan(0, {});
    }
    TFakeDialogs dialogs;
    bool hourglassAtBox = false;
    dialogs.onMessage = [&](const TFakeDialogs::Shown &) {
        // Sampled while the message is being shown. After pageEntered returns it would be too late
        // to see whether the wait cursor was still up behind the box.
        hourglassAtBox = QApplication::overrideCursor() != nullptr;
    };
    guarded([&] { m_page->pageEntered(); });
    QCOMPARE(dialogs.messages.size(), loadFails ? 1 : 0);
    QVERIFY(!hourglassAtBox);
    // Override cursors form a stack in Qt, so a null result means that every one set during the
    // visit was also restored.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ui()->lbxCy->count(), 0);
    QVERIFY(!ui()->gbxCy->isEnabled());
    QVERIFY(!ui()->sbtUpdateTechCard->isEnabled());
    QVERIFY(!m_page->techInfo.found);
}

void TestProcessSheetPage::groupRules_data()
{
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("sTitle");
    QTest::addColumn<bool>("sEnabled");
    QTest::addColumn<bool>("zShown");
    QTest::addColumn<bool>("zEnabled");
    QTest::addColumn<QString>("sColour");
    QTest::addColumn<QString>("sWeight");
    QTest::addColumn<QString>("zColour");
    QTest::addColumn<QString>("zWeight");
    QTest::addColumn<bool>("fixedWeight");
    QTest::addColumn<QStringList>("ranges");

    // One tube serves both coverings here: the S group takes the general title and the Z group is
    // hidden. The two Z texts in this row are therefore not compared.
    QTest::newRow("double-covered") << D1 << "纸管" << true << false << false << "C05"
                                    << "32"
                                    << ""
                                    << " " << true << QStringList{u"201-300"_s, u"100-200"_s};
    // The stored second colour "/" appears as an empty edit in a group that is visible but
    // disabled. A missing weight shows as one blank, not as empty text.
    QTest::newRow("S only, no weight") << S1 << "S捻纸管" << true << true << false << "A01"
                                       << " "
                                       << ""
                                       << " " << false << QStringList{u"-"_s};
    // The sheet stores B02 as its first colour too, yet the S group is disabled and empty, and the
    // colour appears only on the Z side.
    QTest::newRow("both Z") << ZZ << "S捻纸管" << false << true << true << ""
                            << " "
                            << "B02"
                            << "36" << false << QStringList{u"-"_s};
    // The stored S weight 0 is shown as a blank, just like a missing weight.
    QTest::newRow("S and Z, S weight 0") << SZ << "S捻纸管" << true << true << true << "A05"
                                         << " "
                                         << "HB-2"
                                         << "30" << false << QStringList{u"-"_s};
    QTest::newRow("no twist") << NT << "S捻纸管" << false << true << false << ""
                              << " "
                              << ""
                              << " " << false << QStringList{u"-"_s};
}

void TestProcessSheetPage::groupRules()
{
    QFETCH(QString, batch);
    QFETCH(QString, sTitle);
    QFETCH(bool, sEnabled);
    QFETCH(bool, zShown);
    QFETCH(bool, zEnabled);
    QFETCH(QString, sColour);
    QFETCH(QString, sWeight);
    QFETCH(QString, zColour);
    QFETCH(QString, zWeight);
    QFETCH(bool, fixedWeight);
    QFETCH(QStringList, ranges);

    listOnly(batch);
    // Leftovers of a previous sheet that the selection must replace or clear.
    ui()->edCySFilter->setText(QStringLiteral("OLD"));
    ui()->lbTubeWeightS->setText(QStringLiteral("99"));
    ui()->edCyZFilter->setText(QStringLiteral("OLD"));
    ui()->lbTubeWeightZ->setText(QStringLiteral("99"));
    // Selected here and not through selectBatch, because the leftovers have to be set between
    // listing the batch and choosing it.
    ui()->lbxCy->setCurrentRow(0);
    QCOMPARE(ui()->lbCyNo->text(), batch);

    QVERIFY(ui()->gbxCy->isEnabled());
    QCOMPARE(ui()->gbxTwistS->title(), sTitle);
    QCOMPARE(ui()->gbxTwistS->isEnabled(), sEnabled);
    QCOMPARE(ui()->edCySFilter->text(), sColour);
    QCOMPARE(ui()->lbTubeWeightS->text(), sWeight);
    QCOMPARE(ui()->gbxTwistZ->isVisible(), zShown);
    // The contents of a hidden Z group do not matter, so they are compared only when it is shown.
    if (zShown) {
        QCOMPARE(ui()->gbxTwistZ->isEnabled(), zEnabled);
        QCOMPARE(ui()->edCyZFilter->text(), zColour);
        QCOMPARE(ui()->lbTubeWeightZ->text(), zWeight);
    }
    QCOMPARE(ui()->chbHPW->isChecked(), fixedWeight);
    // The box only reports whether the sheet has a fixed weight; the user cannot change it.
    QVERIFY(!ui()->chbHPW->isEnabled());
    QCOMPARE(ui()->sgCyNetWRange->isEnabled(), fixedWeight);
    QCOMPARE(gridRows(ui()->sgCyNetWRange), ranges);
}

// The extra letter makes the filter match nothing, so the selected row leaves the list. The page
// must then drop the loaded sheet, or an update could still go to a batch that is no longer
// listed.
void TestProcessSheetPage::filterRemovingTheSelectionClearsTheSheet()
{
    selectBatch(D1);
    QVERIFY(ui()->gbxCy->isEnabled());

    QTest::keyClicks(ui()->edCyFilter, QStringLiteral("x"));
    QCOMPARE(ui()->edCyFilter->text(), D1 + QStringLiteral("X")); // typed letters are upper-cased
    QCOMPARE(ui()->lbxCy->count(), 0);
    QVERIFY(!ui()->gbxCy->isEnabled());
    QVERIFY(!m_page->techInfo.found);
    QCOMPARE(ui()->lbCyNo->text(), QString());
    QCOMPARE(ui()->edCySFilter->text(), QString());
    QCOMPARE(ui()->lbTubeWeightS->text(), QStringLiteral(" "));
    QCOMPARE(gridRows(ui()->sgCyNetWRange), QStringList{QStringLiteral("-")});
    // Clearing leaves the group captions alone.
    QCOMPARE(ui()->gbxTwistS->title(), QStringLiteral("纸管"));
}

void TestProcessSheetPage::rangeWithoutPlansClearsTheSheet()
{
    // Loads a sheet first, so there is something for the empty range to clear.
    selectBatch(SZ);
    // Today's plans move far into the past for this test, and come back afterwards.
    const QList<QVariantList> today =
        m_erp->db().rows(QStringLiteral("SELECT id FROM ct_plan WHERE date_time = CURDATE()"));
    // Created before the first UPDATE, so a failure halfway still brings the plans back. The ids
    // were read beforehand because the moved rows can no longer be found by today's date.
    const auto restore = qScopeGuard([&] {
        for (const QVariantList &row : today)
            m_erp->db().exec(QStringLiteral("UPDATE ct_plan SET date_time = CURDATE() WHERE id = ?"), {row.at(0)});
    });
    for (const QVariantList &row : today)
        m_erp->db().exec(QStringLiteral("UPDATE ct_plan SET date_time = CURDATE() - INTERVAL 3000 DAY WHERE id = ?"),
                         {row.at(0)});

    // With no plan dated today this choice finds no batch. The page must empty the list, the
    // filter's items and the sheet together.
    ui()->cbxCyNoDateRange->setCurrentIndex(1);
    m_page->cbxCyNoDateRangeSelect();
    QCOMPARE(ui()->lbxCy->count(), 0);
    QCOMPARE(ui()->edCyFilter->items(), QStringList());
    QVERIFY(!ui()->gbxCy->isEnabled());
    QVERIFY(!m_page->techInfo.found);
    QCOMPARE(ui()->lbCyNo->text(), QString());
    QCOMPARE(ui()->edCySFilter->text(), QString());
    QCOMPARE(ui()->edCyZFilter->text(), QString());
}

// Typing "A" opens the list with matches but highlights none. Return must then neither pick the
// first entry nor pass through the edit as an ordinary Return.
void TestProcessSheetPage::enterWithNothingSelectedIsConsumed()
{
    selectBatch(S1);
    TListFilterEdit *s = ui()->edCySFilter;
    s->setFocus();
    QTRY_VERIFY(s->hasFocus());
    s->clear();
    QTest::keyClick(s, Qt::Key_A);
    QListWidget *list = m_page->lbxCyTube();
    QVERIFY(list->isVisible());
    QVERIFY(list->count() > 0);
    QVERIFY(list->selectedItems().isEmpty());

    // QLineEdit emits returnPressed for both the Return and the Enter key, so a count of zero
    // shows that neither reached its normal handling.
    QSignalSpy returns(s, &QLineEdit::returnPressed);
    QTest::keyClick(s, Qt::Key_Return);
    QTest::keyClick(s, Qt::Key_Enter);
    QCOMPARE(returns.count(), 0);
    QCOMPARE(s->text(), QStringLiteral("A"));
    QCOMPARE(ui()->lbTubeWeightS->text(), QStringLiteral(" "));
    QVERIFY(list->isVisible());
}

// One list serves both colour edits. It belongs to whichever edit was entered last, and it must
// follow that edit in position, width, filter and the target of a pick.
void TestProcessSheetPage::popupFollowsTheEnteredEdit()
{
    selectBatch(SZ);
    QListWidget *list = m_page->lbxCyTube();
    // The list is a child of the central widget and not of the page, so its place has to be worked
    // out in other coordinates than those of the edits.
    QCOMPARE(list->parentWidget(), m_window->centralWidget());
    QVERIFY(list->isHidden());
    QCOMPARE(list->size(), QSize(171, 226));

    TListFilterEdit *s = ui()->edCySFilter;
    TListFilterEdit *z = ui()->edCyZFilter;
    s->setFocus();
    QTRY_COMPARE(m_page->tubeListOwner(), s);
    QVERIFY(list->isHidden()); // entering does not show it
    // One pixel below the edit's lower edge. The conversion goes through global coordinates
    // because the list and the edit have different parents.
    QCOMPARE(list->geometry().topLeft(),
             list->parentWidget()->mapFromGlobal(s->mapToGlobal(QPoint(0, s->height() + 1))));
    QTest::keyClick(s, Qt::Key_Backspace);
    QVERIFY(list->isVisible());
    QCOMPARE(itemTexts(list), (QStringList{u"A01"_s, u"A03"_s, u"A05"_s, u"A08"_s})); // "A0" after the backspace

    z->setFocus();
    QTRY_COMPARE(m_page->tubeListOwner(), z);
    // The S edit must let go of the list when Z takes it over, or both edits would filter the same
    // entries.
    QCOMPARE(s->filteredListbox(), nullptr);
    QCOMPARE(z->filteredListbox(), list);
    // The width follows the Z edit while the height stays at 226.
    QCOMPARE(list->geometry(), QRect(list->parentWidget()->mapFromGlobal(z->mapToGlobal(QPoint(0, z->height() + 1))),
                                     QSize(z->width(), 226)));
    z->clear();
    // Small letters typed here still find the codes stored in capitals, including B07蓝 with its
    // suffix.
    QTest::keyClicks(z, QStringLiteral("b0"));
    QCOMPARE(itemTexts(list), (QStringList{u"B02"_s, u"B05"_s, u"B07"_s, u"B07蓝"_s}));

    const QList<QListWidgetItem *> b05 = list->findItems(QStringLiteral("B05"), Qt::MatchExactly);
    QCOMPARE(b05.size(), 1);
    // Item views receive mouse events on their viewport, and visualItemRect is in viewport
    // coordinates, so the click is sent there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(b05.first()).center());
    QCOMPARE(z->text(), QStringLiteral("B05"));
    QCOMPARE(ui()->lbTubeWeightZ->text(), QString::number(m_erp->tubeWeight(QStringLiteral("B05"))));
    QVERIFY(list->isHidden());
    // The pick goes to the owner of the list only. S keeps "A0" from the backspace, and since that
    // is no code in the catalogue, leaving the edit brought no weight: the label still shows the
    // blank for the stored 0.
    QCOMPARE(s->text(), QStringLiteral("A0"));
    QCOMPARE(ui()->lbTubeWeightS->text(), QStringLiteral(" "));
    // The look-up moved the catalogue's current row.
    QCOMPARE(m_qryPaperTube->fieldValue(QStringLiteral("pt_code")).toString(), QStringLiteral("B05"));
}

void TestProcessSheetPage::enterPicksTheHighlightedEntry()
{
    selectBatch(S1);
    TListFilterEdit *s = ui()->edCySFilter;
    s->setFocus();
    QTRY_VERIFY(s->hasFocus());
    s->clear();
    QTest::keyClicks(s, QStringLiteral("c0"));
    QListWidget *list = m_page->lbxCyTube();
    QCOMPARE(itemTexts(list), (QStringList{u"C03"_s, u"C05"_s, u"C05绿"_s, u"C09"_s}));
    // The first Down highlights C03 and the second C05, which Return then takes. The focus stays
    // in the edit all the time, so the edit has to pass these keys on to the list.
    QTest::keyClick(s, Qt::Key_Down);
    QTest::keyClick(s, Qt::Key_Down);
    QTest::keyClick(s, Qt::Key_Return);
    QCOMPARE(s->text(), QStringLiteral("C05"));
    QVERIFY(list->isHidden());
    QCOMPARE(ui()->lbTubeWeightS->text(), QString::number(m_erp->tubeWeight(QStringLiteral("C05"))));
}

// Leaving the edit is enough to fetch the weight; no pick from the list is needed. The look-up
// trims the text first, so "  G20\t" finds G20.
void TestProcessSheetPage::leavingAColourEditLooksUpItsWeight()
{
    selectBatch(S1);
    TListFilterEdit *s = ui()->edCySFilter;
    s->setFocus();
    QTRY_VERIFY(s->hasFocus());
    s->setText(QStringLiteral("  G20\t"));
    ui()->lbxCy->setFocus();
    QTRY_VERIFY(!s->hasFocus());
    QCOMPARE(ui()->lbTubeWeightS->text(), QString::number(m_erp->tubeWeight(QStringLiteral("G20"))));
    QCOMPARE(s->text(), QStringLiteral("  G20\t")); // the edit itself is not trimmed

    // A colour that is not in the catalogue leaves the weight as it was.
    s->setFocus();
    QTRY_VERIFY(s->hasFocus());
    // Set by code, so the text is not upper-cased as typed letters are. The look-up distinguishes
    // case, finds no "g20" and leaves the label at the weight of G20.
    s->setText(QStringLiteral("g20"));
    ui()->lbxCy->setFocus();
    QTRY_VERIFY(!s->hasFocus());
    QCOMPARE(ui()->lbTubeWeightS->text(), QString::number(m_erp->tubeWeight(QStringLiteral("G20"))));
}

void TestProcessSheetPage::inputElsewhereHidesThePopup()
{
    selectBatch(S1);
    TListFilterEdit *s = ui()->edCySFilter;
    s->setFocus();
    QTRY_VERIFY(s->hasFocus());
    // Shortens A01 to "A0", and a change made by typing is what opens the list.
    QTest::keyClick(s, Qt::Key_Backspace);
    QListWidget *list = m_page->lbxCyTube();
    QVERIFY(list->isVisible());

    // Called directly in place of real input. While the colour edit has the focus the list must
    // stay, or it would vanish at the user's first key.
    m_page->applicationUserInput();
    QVERIFY(list->isVisible());

    ui()->lbxCy->setFocus();
    // The result of the next call depends on where the focus is, so the move has to be complete
    // first.
    QTRY_VERIFY(ui()->lbxCy->hasFocus());
    m_page->applicationUserInput();
    QVERIFY(list->isHidden());

    // Escape in the edit hides it as well.
    s->setFocus();
    QTRY_VERIFY(s->hasFocus());
    QTest::keyClick(s, Qt::Key_Backspace);
    QVERIFY(list->isVisible());
    QTest::keyClick(s, Qt::Key_Escape);
    QVERIFY(list->isHidden());
}

void TestProcessSheetPage::colourNotInCatalogue_data()
{
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("sText");
    QTest::addColumn<QString>("zText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("focusOnZ");

    // The wording follows the group title: a double-covered sheet has one tube colour, so the
    // message names no twist. Its Z edit is hidden, and the empty Z text is not complained about.
    QTest::newRow("double-covered") << D1 << "NOPE"
                                    << ""
                                    << "纸管颜色不存在" << false;
    QTest::newRow("single, S") << SZ << "NOPE"
                               << "B02"
                               << "S捻纸管颜色不存在" << false;
    // The S colour is valid here and only Z is wrong, so this row also shows that a good S colour
    // is not stored ahead of the check on Z.
    QTest::newRow("single, Z") << SZ << "A01"
                               << "NOPE"
                               << "Z捻纸管颜色不存在" << true;
    // The catalogue has A01, but the text is set by code and stays in small letters, so it must be
    // refused.
    QTest::newRow("letter case counts") << SZ << "a01"
                                        << "B02"
                                        << "S捻纸管颜色不存在" << false;
}

void TestProcessSheetPage::colourNotInCatalogue()
{
    QFETCH(QString, batch);
    QFETCH(QString, sText);
    QFETCH(QString, zText);
    QFETCH(QString, message);
    QFETCH(bool, focusOnZ);

    selectBatch(batch);
    ui()->edCySFilter->setText(sText);
    ui()->edCyZFilter->setText(zText);
    // A copy of the sheet from before the click. Both colours are checked before either is stored,
    // so a refused update must leave techInfo equal to it.
    const TCyTechInfo before = m_page->techInfo;
    // The emulator may still hold a request from an earlier test, so the test compares before and
    // after and does not expect an empty value.
    const QByteArray lastRequest = lastUpdateQuery(TestErp::emulatorPort());

    TFakeDialogs dialogs;
    QTest::mouseClick(ui()->sbtUpdateTechCard, Qt::LeftButton);
    QCOMPARE(dialogs.texts(), QStringList{message});
    QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Error);
    // The cast gives both branches the type QWidget*, which is what focusWidget returns and the
    // comparison needs.
    QWidget *edit = focusOnZ ? static_cast<QWidget *>(ui()->edCyZFilter) : ui()->edCySFilter;
    QTRY_COMPARE(QApplication::focusWidget(), edit);

    QCOMPARE(m_page->techInfo.TubeColor1(), before.TubeColor1());
    QCOMPARE(m_page->techInfo.TubeColor2(), before.TubeColor2());
    QCOMPARE(m_page->techInfo.named_tube_weight1, before.named_tube_weight1);
    QCOMPARE(lastUpdateQuery(TestErp::emulatorPort()), lastRequest);
    QCOMPARE(m_erp->usageRowCount(batch), 0);
}

void TestProcessSheetPage::updateFromThePage_data()
{
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("sText");
    QTest::addColumn<QString>("zText");
    // <WS> and <WZ> stand for the catalogue weights of the S and Z codes.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("usage"); // pt_code_s, pt_weight_s, pt_code_z, pt_weight_z; "NULL" for NULL
    QTest::addColumn<QStringList>("ranges");

    // The single edit fills both colours and both weights, in the request and in the usage row.
    // The ranges stored as 201-300, 100-200 go out sorted, and the grid shows them sorted
    // afterwards.
    QTest::newRow("double-covered") << D1 << "C05"
                                    << "" << QByteArray("&p29=C05&p320=<WS>&p299=C05&p321=<WS>&p319=100-200,201-300")
                                    << QStringList{u"C05"_s, u"<WS>"_s, u"C05"_s, u"<WS>"_s}
                                    << QStringList{u"100-200"_s, u"201-300"_s};
    // An empty edit in an enabled group is accepted. Its code is recorded as empty text and its
    // weight as NULL, unlike a group that is not in use, where both are NULL.
    QTest::newRow("enabled Z edit left empty")
        << SZ << "A01"
        << "" << QByteArray("&p29=A01&p320=<WS>&p299=&p321=&p319=")
        << QStringList{u"A01"_s, u"<WS>"_s, u""_s, u"NULL"_s} << QStringList{u"-"_s};
    // "/" means no tube and passes without being in the catalogue. It is sent percent-encoded as
    // %2F, with an empty weight.
    QTest::newRow("no tube on S") << SZ << "/"
                                  << "HB-2" << QByteArray("&p29=%2F&p320=&p299=HB-2&p321=<WZ>&p319=")
                                  << QStringList{u"/"_s, u"NULL"_s, u"HB-2"_s, u"<WZ>"_s} << QStringList{u"-"_s};
    // The request carries the Z colour in both places, while the usage row counts it once, under
    // Z, with NULL for S.
    QTest::newRow("both Z") << ZZ << ""
                            << "K18" << QByteArray("&p29=K18&p320=<WZ>&p299=K18&p321=<WZ>&p319=")
                            << QStringList{u"NULL"_s, u"NULL"_s, u"K18"_s, u"<WZ>"_s} << QStringList{u"-"_s};
    // The blanks around the code are dropped, and 红 is sent as its UTF-8 bytes E7 BA A2. The
    // second colour stays "/" from the stored sheet, because the Z group is disabled.
    QTest::newRow("S only, blanks trimmed")
        << S1 << " A12红 "
        << "" << QByteArray("&p29=A12%E7%BA%A2&p320=<WS>&p299=%2F&p321=&p319=")
        << QStringList{u"A12红"_s, u"<WS>"_s, u"NULL"_s, u"NULL"_s} << QStringList{u"-"_s};
}

void TestProcessSheetPage::updateFromThePage()
{
    QFETCH(QString, batch);
    QFETCH(QString, sText);
    QFETCH(QString, zText);
    QFETCH(QByteArray, query);
    QFETCH(QStringList, usage);
    QFETCH(QStringList, ranges);

    selectBatch(batch);
    // Text goes only into enabled groups, as it would from a user.
    if (ui()->gbxTwistS->isEnabled())
        ui()->edCySFilter->setText(sText);
    if (ui()->gbxTwistZ->isEnabled())
        ui()->edCyZFilter->setText(zText);
    // Gives empty text for a blank code or "/", which have no catalogue weight, and trims first so
    // that " A12红 " is looked up as A12红.
    const auto weightOf = [this](const QString &text) {
        const QString code = text.trimmed();
        return code.isEmpty() || code == u"/" ? QString() : QString::number(m_erp->tubeWeight(code));
    };
    const QString ws = weightOf(sText);
    const QString wz = weightOf(zText);
    // QFETCH made local copies, so the placeholders can be replaced in place without changing the
    // data table.
    query.replace("<WS>", ws.toUtf8()).replace("<WZ>", wz.toUtf8());
    usage.replaceInStrings(QStringLiteral("<WS>"), ws).replaceInStrings(QStringLiteral("<WZ>"), wz);

    TFakeDialogs dialogs;
    QTest::mouseClick(ui()->sbtUpdateTechCard, Qt::LeftButton);
    QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("更新工艺单成功")});

    const int id = m_page->techInfo.id;
    // The id is assigned by the database and known only at run time, so it is put in front of the
    // expected query here.
    QCOMPARE(lastUpdateQuery(TestErp::emulatorPort()), "tech_id=" + QByteArray::number(id) + query);
    const QVariantList row = m_erp->todaysUsage(batch);
    QVERIFY2(!row.isEmpty(), "no usage row");
    QStringList actual;
    // Columns 2 to 5 hold the S code and weight and then the Z code and weight. NULL is written
    // out as a word, because toString would turn it into the same text as an empty code.
    for (int i = 2; i <= 5; ++i)
        actual << (row.at(i).isNull() ? QStringLiteral("NULL") : row.at(i).toString());
    QCOMPARE(actual, usage);
    QCOMPARE(gridRows(ui()->sgCyNetWRange), ranges);

    // The sheet in memory holds exactly what was sent.
    QCOMPARE(m_page->techInfo.updateRequestQuery(), "?tech_id=" + QByteArray::number(id) + query);
}

// The colours are checked and stored before the ranges are read from the grid. An error in the
// ranges therefore stops the update at a point where techInfo has changed but nothing has been
// sent or recorded.
void TestProcessSheetPage::rangeErrorStopsBeforeSending()
{
    selectBatch(D1);
    ui()->edCySFilter->setText(QStringLiteral("C03"));
    // The two ranges share 150 to 200, which is the overlap the message reports.
    ui()->sgCyNetWRange->loadNetWRanges(QStringLiteral("100-200,150-300"));
    const QString storedRanges = m_page->techInfo.weight_ranges;
    const QByteArray lastRequest = lastUpdateQuery(TestErp::emulatorPort());

    TFakeDialogs dialogs;
    QTest::mouseClick(ui()->sbtUpdateTechCard, Qt::LeftButton);
    QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("克重区间有重叠")});
    QCOMPARE(lastUpdateQuery(TestErp::emulatorPort()), lastRequest);
    QCOMPARE(m_erp->usageRowCount(D1), 0);
    // The colours went into the sheet in memory; the ranges did not.
    QCOMPARE(m_page->techInfo.TubeColor1(), QStringLiteral("C03"));
    QCOMPARE(m_page->techInfo.TubeColor2(), QStringLiteral("C03"));
    // D1 is double-covered, so the one edit must also have set the second weight.
    QCOMPARE(m_page->techInfo.named_tube_weight2, m_erp->tubeWeight(QStringLiteral("C03")));
    QCOMPARE(m_page->techInfo.weight_ranges, storedRanges);
}

// The ERP applied the page's update but its answer could not be read: the journal of ERP changes
// keeps what was sent, also while another batch is chosen and the sheet is read again, and the next
// click finds the sheet carrying it and writes the usage row only.
void TestProcessSheetPage::lostAnswerIsCheckedByTheNextClick()
{
    QFile::remove(TErpChangeJournal::instance().path()); // no open change of an earlier case
    const QString batch = ScratchPrefix + QStringLiteral("-LA");
    const QString other = ScratchPrefix + QStringLiteral("-LB");
    // Two sheets made for this test alone, so the change applied here does not alter the ones the
    // other tests rely on.
    m_erp->addSheet(batch, QStringLiteral(R"({"p294":"1","p29":"A01","p320":"","p299":"/"})"));
    m_erp->addSheet(other, QStringLiteral(R"({"p294":"1","p29":"B02","p320":"","p299":"/"})"));
    selectBatch(batch);
    ui()->edCySFilter->setText(QStringLiteral("C05"));
    TFakeDialogs dialogs;
    {
        // Applies the update but replies with something that cannot be read as an answer. The
        // settings object is declared after the emulator and so is destroyed before it.
        Emulator lossy(QStringLiteral("notjson"));
        EndpointSettings settings(lossy.port());
        QTest::mouseClick(ui()->sbtUpdateTechCard, Qt::LeftButton);
    }
    // Only the beginning is compared, as the message goes on after the colon.
    QVERIFY2(dialogs.lastText().startsWith(QStringLiteral("不知道 ERP 是否已更新工艺单：")),
             qPrintable(dialogs.lastText()));
    // No usage may be recorded while it is unknown whether the ERP took the change.
    QCOMPARE(m_erp->usageRowCount(batch), 0);
    // Choosing another batch and coming back replaces the sheet in memory, so what follows cannot
    // depend on values kept in techInfo.
    selectBatch(other);
    selectBatch(batch);
    QCOMPARE(ui()->edCySFilter->text(), QStringLiteral("C05")); // as the ERP holds it now

    // No one listens on this port, so a second request would fail. The success message therefore
    // shows that this click compared the sheet with the journal and sent nothing.
    EndpointSettings nobody(closedPort());
    QTest::mouseClick(ui()->sbtUpdateTechCard, Qt::LeftButton);
    QCOMPARE(dialogs.lastText(), QStringLiteral("更新工艺单成功\r\nERP 已更新（回答丢失后核对），纸管使用记录已写入"));
    // Exactly one row: the first click wrote none and the second must not write it twice.
    QCOMPARE(m_erp->usageRowCount(batch), 1);
    const QVariantList row = m_erp->todaysUsage(batch);
    QCOMPARE(row.value(2).toString(), QStringLiteral("C05"));
    QCOMPARE(row.value(3).toInt(), m_erp->tubeWeight(QStringLiteral("C05")));
}

TK_TEST_MAIN_ERP_WITH(TestProcessSheetPage, TCurlGlobal, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_process_sheet_page.moc"
