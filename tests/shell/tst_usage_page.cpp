// The tube usage page against the test ERP: loading on first visit, the two views, the export flow
// read back from the saved workbooks, and its failures.

#include "ui_main.h"
#include "ui_paper_tube_usage_page.h"
#include "ui_usage_chart_page.h"

#include "tests/model/workbook_reader.h"
#include "tests/support/test_erp.h"
#include "tests/widgets/chart_labels.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/grid_cells.h"
#include "tests/widgets/program_services.h"

#include "shell/main.h"

#include "statistics/paper_tube_usage_page.h"
#include "statistics/usage_chart_page.h"

#include "widgets/count_chart.h"
#include "widgets/db_grid.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The page's clock is pinned to this moment in init(), so the proposed names end in
// 20230408_094656 and cell A2 of a workbook reads 2023-04-08 09:46:56 on whatever day the tests
// run.
const QDateTime kMoment(QDate(2023, 4, 8), QTime(9, 46, 56));

// Only the three parameters that decide which tubes a sheet shows vary; the tube values stay
// fixed, A12 and 30 for the S tube, 2301 and 28 for the Z tube. A tube missing from a view is
// therefore the work of the deciding parameters and not of missing data.
QString sheetJson(const QString &p302, const QString &p294, const QString &p300)
{
    // The quotes around the placeholders make each value a JSON text, never a number. All three
    // are filled in one call, so the order of the arguments is the order p302, p294, p300.
    return QStringLiteral(R"({"p302":"%1","p294":"%2","p300":"%3","p29":"A12","p320":"30","p299":"2301","p321":"28"})")
        .arg(p302, p294, p300);
}

} // namespace

// The data module and the direct connection live for the whole run, while the window, its dialogs
// and the folder are new for each test and each data row. Rows written to the tables are not
// rolled back between tests: a test that expects certain rows has to write them first. Qt Test
// runs the slots in the order they are declared, which is what keeps the sample data untouched for
// the first one.
class TestUsagePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    // Plays the part of another client: tests change and count rows through it, while the page
    // reads through its own queries. What a view shows can thus be told apart from what the tables
    // hold.
    std::unique_ptr<TestErp::Direct> m_db;
    // Answers the save dialogs from the queue saveAnswers and records requests, messages and
    // opened files. With an empty queue a save dialog counts as cancelled.
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TfmMain> m_window;
    // Not reset in cleanup(): the folder of one test is removed when init() puts the next one in
    // its place, or with the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Borrowed from m_window and never deleted here. It dangles from cleanup() until the next
    // init() sets it again.
    TPaperTubeUsagePage *m_page = nullptr;

    TSqlQuery *current() const { return m_page->qryPTCurUsage; }
    TSqlQuery *history() const { return m_page->qryTechPTHistory; }

    // Goes through the button, as a user does, so that the page change and the loading it starts
    // are tested too. The visible view is open when the click returns.
    void enterPage() { m_window->ui()->SpeedButton3->click(); }
    // Changing the tab is what opens the history view on its first visit. The callers have entered
    // the page before, so it is already the current one.
    void showHistory() { m_page->ui()->pcPTUsage->setCurrentWidget(m_page->ui()->tsTechPTHistory); }

    // Replaces the whole table. Each inner list must hold two texts, the batch number and the
    // parameters JSON, since both are read by index without a check of the length.
    void setSheets(const QList<QStringList> &sheets)
    {
        m_db->exec(u"DELETE FROM ct_technology"_s);
        for (const QStringList &s : sheets)
            m_db->exec(u"INSERT INTO ct_technology(batch_num, parameters_json) VALUES(?, ?)"_s, {s[0], s[1]});
    }

    // Fills the history table with rows that alternate between double and single covering. Row 1
    // is C2304001 of 2023-04-01, double, with Z tube B05 and weight 28; row 2 is C2304002 of
    // 2023-04-02, single, with NULL in both Z columns. With 0 rows the table is just emptied.
    void setUsage(int rows)
    {
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // Counts from 1 because i is also the day in April: day 0 would be no valid date, and
        // neither would day 31.
        for (int i = 1; i <= rows; ++i)
            m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES(?, ?, ?, 'A12', 30, ?, ?, '2023-04-07 10:11:12')"_s,
                       {QStringLiteral("C230400%1").arg(i), QDate(2023, 4, i), i % 2,
                        i % 2 ? QVariant(QStringLiteral("B05")) : QVariant(), i % 2 ? QVariant(28) : QVariant()});
    }

    // One text per record, the fields joined with '|', so that a failed comparison prints the
    // whole row. A null becomes an empty text: a sheet without tubes reads C4|单包||||.
    QStringList rowsOf(TSqlQuery *q) const
    {
        QStringList rows;
        for (int r = 0; r < q->recordCount(); ++r) {
            QStringList values;
            for (int c = 0; c < q->fields().count(); ++c)
                values << q->value(r, c).toString();
            rows << values.join(u'|');
        }
        return rows;
    }

    // A cell the reader did not list gives an empty object, whose type is an empty text and whose
    // value reads as 0. Comparing the type with "empty" therefore also proves that the reader
    // listed the cell.
    static QJsonObject cell(const QJsonObject &wb, const QString &ref) { return wb[u"cells"_s][ref].toObject(); }

private slots:
    void initTestCase()
    {
        // Built once and before the first window; the views of every window created later share
        // its connection and its transaction.
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    // Qt Test calls this before each test function and again for each of its data rows, so no open
    // view, queued answer or recorded message passes from one to the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The fake dialogs are in place before the window is built, and cleanup() takes the two
        // down in the opposite order.
        m_dialogs = std::make_unique<TFakeDialogs>();
        m_window = std::make_unique<TfmMain>(nullptr);
        // The cast is unchecked: index 2 has to stay the usage page, the same index that
        // firstVisitLoadsTheVisibleView expects after the click. The check below only catches a
        // null.
        m_page = static_cast<TPaperTubeUsagePage *>(m_window->page(2));
        QVERIFY(m_page);
        // Set before any test can export, as both the proposed file name and the time inside the
        // workbook depend on it.
        m_page->now = [] { return kMoment; };
        // Called by hand because most tests never show the window.
        m_window->FormActivate();
    }

    void cleanup()
    {
        // The window goes first, so the fake dialogs are still there should anything be asked or
        // reported while it closes.
        m_window.reset();
        m_dialogs.reset();
    }

    // Both connections are given up before the sample rows are written back, so neither is open
    // during the reload and the next program finds the tables as it expects them.
    void cleanupTestCase()
    {
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    // Runs first, on the sample data the demo shows: both views hold every sheet and every record.
    void sampleDataFillsBothViews()
    {
        // Counted in the tables instead of written down here, so the sample data may grow without
        // a change to this test.
        const int sheets = m_db->scalar(u"SELECT COUNT(*) FROM ct_technology"_s).toInt();
        const int records = m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage"_s).toInt();
        // Without this check two empty tables would pass, as every later comparison would be 0
        // with 0.
        QVERIFY(sheets > 0 && records > 0);
        enterPage();
        QCOMPARE(current()->recordCount(), sheets);
        showHistory();
        QCOMPARE(history()->recordCount(), records);
        QCOMPARE(m_page->ui()->dgTechPTHistory->model()->rowCount(), records);
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    // The page is not entered here and no view is open, so titles, order and widths must already
    // be in place before the first load.
    void gridsShowTheirColumns()
    {
        // Folds title and width into one text per column, such as 批号:160. A single list comparison
        // then covers the number of columns, their order, their titles and their widths, and tells
        // the two 克重 columns apart by position.
        const auto titles = [](TDBGrid *g) {
            QStringList t;
            for (int c = 0; c < g->model()->columnCount(); ++c)
                t << QStringLiteral("%1:%2")
                         .arg(g->model()->headerData(c, Qt::Horizontal).toString())
                         .arg(g->columnWidth(c));
            return t;
        };
        QCOMPARE(titles(m_page->ui()->dgPTCurUsage), (QStringList{u"批号:160"_s, u"单/双包:72"_s, u"S捻纸管颜色:200"_s,
                                                                  u"克重:56"_s, u"Z捻纸管颜色:200"_s, u"克重:56"_s}));
        QCOMPARE(titles(m_page->ui()->dgTechPTHistory),
                 (QStringList{u"批号:130"_s, u"启用日期:96"_s, u"单/双包:72"_s, u"S捻纸管颜色:160"_s, u"克重:56"_s,
                              u"Z捻纸管颜色:160"_s, u"克重:56"_s, u"录入时间:170"_s}));
        for (TDBGrid *g : {m_page->ui()->dgPTCurUsage, m_page->ui()->dgTechPTHistory}) {
            QCOMPARE(g->selectionBehavior(), QAbstractItemView::SelectRows);
            QVERIFY(g->alternatingRowColors());
            QCOMPARE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
        }
    }

    // The widths the views give are pixels at the font the layout was drawn with; in the window's
    // font (16 pixels of the system's family, which differs from one installation to the next) no
    // date, time or weight is cut, and no column is narrower than given.
    void valuesAreWholeInTheGrids_data() { addFontFamilyRows(); }
    // Runs once for each font family. The family is applied before the page is entered, so the
    // views load and size their columns with that font already set.
    void valuesAreWholeInTheGrids()
    {
        QFETCH(QString, family);
        useFontFamily(m_window.get(), family);
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES('C2610001', '2026-10-28', 1, 'A12', 65535, 'B05', 65535, "
                   "'2026-10-28 18:58:59')"_s);
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES('C2610002', '2026-10-08', 0, 'A12', 30, NULL, NULL, "
                   "'2026-10-08 08:00:00')"_s);
        // The heaviest weights the columns hold.
        setSheets({{u"C2610001"_s,
                    uR"({"p302":"1","p294":"1","p300":"2","p29":"A12","p320":"65535","p299":"B05","p321":"65535"})"_s},
                   {u"C2610002"_s, sheetJson(u"0"_s, u"1"_s, u"0"_s)}});
        // Cleared first because a maximised or full-screen window would not keep the size asked
        // for in the next line.
        m_window->setWindowState(Qt::WindowNoState);
        m_window->resize(1366, 705);
        m_window->show();
        // Text and column widths are measured afterwards, so the window has to be on screen with
        // its final font and geometry.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        enterPage();
        showHistory();
        QCOMPARE(history()->recordCount(), 2);
        QCOMPARE(current()->recordCount(), 2);

        // The weights of the current view are texts of the sheet's parameters; the history view
        // holds a date, two weights and a time.
        TDBGrid *currentGrid = m_page->ui()->dgPTCurUsage;
        TDBGrid *historyGrid = m_page->ui()->dgTechPTHistory;
        // Columns count from 0: 3 and 5 are the two weights of the current view; in the history 1
        // is the date, 4 and 6 the weights and 7 the time of entry. Names are left out, as their
        // columns are not widened to fit.
        const QStringList cut = cutCells(currentGrid, {3, 5}) + cutCells(historyGrid, {1, 4, 6, 7});
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
        // The same widths that gridsShowTheirColumns expects exactly. Here they are lower limits
        // only, because a wide font may need more room for a date or a weight.
        const QList<QPair<TDBGrid *, QList<int>>> given = {{currentGrid, {160, 72, 200, 56, 200, 56}},
                                                           {historyGrid, {130, 96, 72, 160, 56, 160, 56, 170}}};
        for (const auto &[grid, widths] : given)
            for (int c = 0; c < widths.size(); ++c)
                QVERIFY2(grid->columnWidth(c) >= widths[c], qPrintable(QString::number(c)));
        // Columns of names keep the width given.
        QCOMPARE(historyGrid->columnWidth(0), 130);
        QCOMPARE(historyGrid->columnWidth(3), 160);
    }

    // The visible sub-page loads on the first visit; an open view is not run again until its refresh.
    void firstVisitLoadsTheVisibleView()
    {
        setUsage(2);
        // Building and activating the window must not run the query; only the visit does.
        QVERIFY(!current()->active());
        enterPage();
        QCOMPARE(m_window->pageIndex(), 2);
        QVERIFY(current()->active());
        QVERIFY(!history()->active());
        showHistory();
        QVERIFY(history()->active());
        QCOMPARE(history()->recordCount(), 2);
        QVERIFY(!fmDM->ErpDBTran->active()); // the history view commits after it opened

        // A third row appears in the table while the view is open with two. Leaving the tab and
        // coming back must still show two; the refresh button alone brings the count to three.
        setUsage(3);
        m_page->ui()->pcPTUsage->setCurrentWidget(m_page->ui()->tsPTCurrUsage);
        showHistory();
        QCOMPARE(history()->recordCount(), 2);
        m_page->ui()->sbtRefreshTechPTHistory->click();
        QCOMPARE(history()->recordCount(), 3);
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    // Which tubes a sheet shows depends on its covering and twist parameters; the export shows the same.
    void currentUsageFollowsTheSheetParameters()
    {
        // One sheet for each case. C1: p302 is 1, both tubes, whatever the other two say. C2: p294
        // is 1, the S tube only, as a p300 of 1 brings no Z tube. C3: p300 is 2, the Z tube only.
        // C4: neither, so all four tube fields are blank.
        setSheets({{u"C1"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)},
                   {u"C2"_s, sheetJson(u"0"_s, u"1"_s, u"1"_s)},
                   {u"C3"_s, sheetJson(u"0"_s, u"0"_s, u"2"_s)},
                   {u"C4"_s, sheetJson(u"0"_s, u"0"_s, u"1"_s)}});
        enterPage();
        QCOMPARE(rowsOf(current()), (QStringList{u"C1|双包|A12|30|2301|28"_s, u"C2|单包|A12|30||"_s,
                                                 u"C3|单包|||2301|28"_s, u"C4|单包||||"_s}));
        const QString target = m_dir->filePath(u"current.xlsx"_s);
        m_dialogs->saveAnswers << target;
        m_page->ui()->sbtExportPTCurrUsage->click();
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));
        const QJsonObject wb = readWorkbook(target);
        // The data starts in row 5, so four sheets end in row 8.
        QCOMPARE(wb[u"maxRow"_s].toInt(), 8);
        QCOMPARE(cell(wb, u"B5"_s)[u"value"_s].toString(), u"C1"_s);
        QCOMPARE(cell(wb, u"C5"_s)[u"value"_s].toString(), u"双包"_s);
        QCOMPARE(cell(wb, u"E5"_s)[u"type"_s].toString(), u"n"_s);
        QCOMPARE(cell(wb, u"F5"_s)[u"type"_s].toString(), u"n"_s); // a colour code of digits only
        QCOMPARE(cell(wb, u"F5"_s)[u"value"_s].toInt(), 2301);
        // Row 8 is C4, the sheet without tubes. Its cells must be really empty and hold neither an
        // empty text nor a 0, which a sum or a filter in the workbook would treat differently.
        for (const QString &ref : {u"D8"_s, u"E8"_s, u"F8"_s, u"G8"_s})
            QCOMPARE(cell(wb, ref)[u"type"_s].toString(), u"empty"_s);
        QCOMPARE(cell(wb, u"D6"_s)[u"value"_s].toString(), u"A12"_s);
        // Row 6 is C2, which has an S tube only, and row 7 is C3, which has a Z tube only: each
        // must fill its own pair of columns and leave the other pair empty.
        QCOMPARE(cell(wb, u"F6"_s)[u"type"_s].toString(), u"empty"_s);
        QCOMPARE(cell(wb, u"D7"_s)[u"type"_s].toString(), u"empty"_s);
        QCOMPARE(cell(wb, u"G7"_s)[u"value"_s].toInt(), 28);
    }

    void exportFlow_data()
    {
        // The flag selects the view, the tab and the button in exportFlow(). The proposed names
        // carry kMoment as their last part, so they change with it.
        QTest::addColumn<bool>("historyView");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("current usage") << false << "保存包覆工艺单当前纸管信息到"
                                       << "包覆工艺单当前纸管信息-20230408_094656.xlsx";
        QTest::newRow("history") << true << "保存包覆工艺单纸管信息历史到"
                                 << "包覆工艺单纸管信息历史-20230408_094656.xlsx";
    }
    // Follows one export from the click to the saved workbook. Both views are given three records,
    // so the progress steps and the row count are the same for both data rows.
    void exportFlow()
    {
        QFETCH(bool, historyView);
        QFETCH(QString, caption);
        QFETCH(QString, proposed);
        setSheets({{u"C1"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)},
                   {u"C2"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)},
                   {u"C3"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)}});
        setUsage(3);
        enterPage();
        if (historyView)
            showHistory();
        TSqlQuery *view = historyView ? history() : current();
        QCOMPARE(view->recordCount(), 3);
        // Moves off the first record on purpose: the later check for record 0 would otherwise pass
        // even if the export left the position alone.
        view->last();
        const QString target = m_dir->filePath(proposed); // the proposed name, as a user would keep it
        m_dialogs->saveAnswers << target;
        // Attached before the click, since the export has finished by the time click() returns and
        // earlier signals would be lost.
        QSignalSpy steps(m_page, &TPage::progressSteps);
        (historyView ? m_page->ui()->sbtExportTechPTHistory : m_page->ui()->sbtExportPTCurrUsage)->click();
        // Checked before the workbook is read, so that a failed export prints its own error text
        // and not a puzzling cell comparison.
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));

        QCOMPARE(m_dialogs->saveRequests.size(), 1);
        QCOMPARE(m_dialogs->saveRequests[0].caption, caption);
        // The proposal is a bare file name without a folder.
        QCOMPARE(m_dialogs->saveRequests[0].suggestedPath, proposed);
        QCOMPARE(m_dialogs->saveRequests[0].filter, QStringLiteral("电子表格文件(*.xlsx)|*.xlsx"));
        QCOMPARE(m_dialogs->saveRequests[0].defaultSuffix, QStringLiteral("xlsx"));

        QList<QPair<int, int>> got;
        for (const QList<QVariant> &s : steps)
            got.append({s[0].toInt(), s[1].toInt()});
        // Each pair is the maximum and the position. Three records give 0 of 3, one step per
        // record up to 3 of 3, and then 100 and 0, which puts the bar back to its resting state.
        QCOMPARE(got, (QList<QPair<int, int>>{{3, 0}, {3, 1}, {3, 2}, {3, 3}, {100, 0}}));
        QCOMPARE(m_window->ui()->pb->maximum(), 100);
        QCOMPARE(m_window->ui()->pb->value(), 0);
        // Records count from 0, so the export leaves the view on its first record, not on the last
        // one where it started.
        QCOMPARE(view->recNo(), 0);
        QVERIFY(!view->controlsDisabled());
        QCOMPARE(m_dialogs->openedFiles, QStringList{target});

        const QJsonObject wb = readWorkbook(target);
        QCOMPARE(cell(wb, u"A2"_s)[u"value"_s].toString(), u"2023-04-08 09:46:56"_s);
        // Three records from row 5 on end in row 7.
        QCOMPARE(wb[u"maxRow"_s].toInt(), 7);
        // Column A holds a running number. The current view adds its 6 columns, which makes 7; the
        // history adds 7 of its 8, which makes 8.
        QCOMPARE(wb[u"maxColumn"_s].toInt(), historyView ? 8 : 7); // 录入时间 is not exported
        QCOMPARE(cell(wb, u"A7"_s)[u"value"_s].toInt(), 3);
        // The history has no order of its own: its batch numbers are compared as a set.
        QStringList batches;
        for (int r = 5; r <= 7; ++r)
            batches << cell(wb, QStringLiteral("B%1").arg(r))[u"value"_s].toString();
        batches.sort();
        const QStringList expected = historyView ? QStringList{u"C2304001"_s, u"C2304002"_s, u"C2304003"_s}
                                                 : QStringList{u"C1"_s, u"C2"_s, u"C3"_s};
        QCOMPARE(batches, expected);
        if (historyView) {
            QStringList dates;
            for (int r = 5; r <= 7; ++r) {
                // A date must arrive as a date cell with a format and not as text, so that the
                // spreadsheet can sort and filter by it. The reader gives it back with midnight as
                // its time.
                QCOMPARE(cell(wb, QStringLiteral("C%1").arg(r))[u"type"_s].toString(), u"d"_s);
                QCOMPARE(cell(wb, QStringLiteral("C%1").arg(r))[u"numFormat"_s].toString(), u"YYYY-MM-DD"_s);
                dates << cell(wb, QStringLiteral("C%1").arg(r))[u"value"_s].toString();
            }
            dates.sort();
            QCOMPARE(dates,
                     (QStringList{u"2023-04-01 00:00:00"_s, u"2023-04-02 00:00:00"_s, u"2023-04-03 00:00:00"_s}));
        }
    }

    // No answer is queued, so the save dialog is cancelled. The view is moved to its last record
    // first to show that a cancelled export does not touch it.
    void cancelWritesNothing()
    {
        setUsage(2);
        enterPage();
        current()->last();
        QSignalSpy steps(m_page, &TPage::progressSteps);
        m_page->ui()->sbtExportPTCurrUsage->click();
        QCOMPARE(m_dialogs->saveRequests.size(), 1);
        // Hidden files are listed too, so a temporary file left behind would be found.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(steps.size(), 0);
        // Unlike after a finished or a failed export, which leaves record 0, the position is kept:
        // the dialog comes before any work on the view.
        QCOMPARE(current()->recNo(), current()->recordCount() - 1);
        QVERIFY(m_dialogs->openedFiles.isEmpty());
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    // A plant screen of 1366×768 and larger: every tube code under the columns and every count on
    // both count axes in full, no text over another or outside its chart.
    void chartLabelsAreWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366×768, maximised under a task bar") << QSize(1366, 705);
        QTest::newRow("1366×768, whole screen") << QSize(1366, 768);
        QTest::newRow("1600×900") << QSize(1600, 860);
        QTest::newRow("1920×1080") << QSize(1920, 1040);
    }
    // Checks the labels by what the charts report about their own layout, for each screen size.
    // The window must be shown, entered and laid out in this order before any label is measured.
    void chartLabelsAreWhole()
    {
        QFETCH(QSize, size);
        // 23 codes as the plant writes them, used by 1 to 23 batches: the chart shows 21 columns, the
        // most it ever shows (the 20 busiest and "其他"), and up to 30 assignments a day.
        QStringList codes;
        for (int n = 1; n <= 18; ++n)
            codes << QStringLiteral("A%1").arg(n, 2, 10, QLatin1Char('0'));
        codes << QStringLiteral("红A05") << QStringLiteral("蓝色纸管12") << QStringLiteral("Z-2301-B")
              << QStringLiteral("ABC54170") << QStringLiteral("纸管十三号");
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // The chart's period ends on the real current day, not on kMoment, so the rows are dated
        // back from today to fall inside it.
        const QDate today = QDate::currentDate();
        // Code number c is given to c + 1 batches, so the first has 1, the last 23 and no two are
        // equally busy. The remainder b % 10 spreads them over today and the nine days before.
        for (int c = 0; c < codes.size(); ++c)
            for (int b = 0; b <= c; ++b)
                m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES(?, ?, 0, ?, 20, NULL, NULL, NOW())"_s,
                           {QStringLiteral("L%1_%2").arg(c).arg(b), today.addDays(-(b % 10)), codes[c]});

        m_window->setWindowState(Qt::WindowNoState);
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        enterPage();
        // Showing the tab loads the chart page; nothing else in this test asks it to read.
        m_page->ui()->pcPTUsage->setCurrentWidget(m_page->tsPTUsageChart);
        TUsageChartPage *page = m_page->tsPTUsageChart;
        QVERIFY(page->loaded());
        QCOMPARE(page->shownCounts().size(), 21);
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the page places its charts

        TCountChart *bars = page->ui()->chvTubeUsage;
        TCountChart *days = page->ui()->chvDailyAssignments;
        for (TCountChart *chart : {bars, days}) {
            // A chart squeezed to almost nothing might have no labels to misplace, so its height
            // is checked first.
            QVERIFY(chart->height() > 150);
            const QStringList misplaced = misplacedChartLabels(*chart);
            QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(u'\n')));
            const QStringList cut = cutCategoryLabels(*chart);
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        }
        // Every code has its label under its column.
        QStringList labelled;
        for (const TCountChart::Label &label : bars->labels())
            if (label.role == TCountChart::Label::Role::Category)
                labelled << label.text;
        QStringList shown;
        for (const TTubeUsageCount &c : page->shownCounts())
            shown << c.code;
        // Both lists run from left to right, so this proves the order of the labels as well as
        // that none is missing, "其他" included.
        QCOMPARE(labelled, shown);
        // Whole-number ticks from 0 on both count axes, each labelled, the top tick above the largest count.
        int dayLargest = 0;
        for (const TDailyAssignments &d : page->shownDays())
            dayLargest = std::max(dayLargest, d.count);
        // Makes sure that the data really put a two-digit count on the daily axis. Today gets the
        // batches with b of 0, 10 and 20: 23 + 13 + 3 = 39 assignments.
        QVERIFY(dayLargest >= 20);
        // Pairs each chart with its largest count. For the columns that is the first entry, as the
        // busiest code comes first: 23 here, against 6 for "其他".
        for (const auto &[chart, largest] :
             {std::pair{bars, page->shownCounts().first().count}, std::pair{days, dayLargest}}) {
            const QList<qint64> ticks = chart->ticks();
            QCOMPARE(ticks.first(), qint64(0));
            QVERIFY(ticks.size() >= 3);
            QVERIFY(chart->axisMaximum() > largest);
            QStringList countTexts;
            for (const TCountChart::Label &label : chart->labels())
                if (label.role == TCountChart::Label::Role::Count)
                    countTexts << label.text;
            for (qsizetype i = 0; i < ticks.size(); ++i) {
                // All ticks are multiples of the first step: with a step of 5 the fourth tick must
                // be 15. That proves even spacing without fixing the step, which may differ with
                // the chart's size.
                QCOMPARE(ticks[i], i * ticks[1]);
                // value(i) gives an empty text when a label is missing, so the comparison fails
                // there and the test does not read past the end of the list.
                QCOMPARE(countTexts.value(i), QString::number(ticks[i]));
            }
            QCOMPARE(ticks.last(), chart->axisMaximum());
        }
    }

    // No program for .xlsx on this machine: nothing would open, so the user is told where it was saved.
    void workbookThatCannotBeOpenedSaysWhereItIs()
    {
        setSheets({{u"C1"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)}, {u"C2"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)}});
        enterPage();
        const QString target = m_dir->filePath(QStringLiteral("无人打开.xlsx"));
        m_dialogs->saveAnswers << target;
        // Only the opening fails; the export itself has an answer and a writable target. The
        // attempt is still recorded in openedFiles.
        m_dialogs->openSucceeds = false;
        m_page->ui()->sbtExportPTCurrUsage->click();
        QCOMPARE(m_dialogs->openedFiles, QStringList{target});
        QCOMPARE(m_dialogs->messages.size(), 1);
        // Information and not Error, because the workbook was written in full and just could not
        // be shown.
        QCOMPARE(m_dialogs->messages[0].icon, TDialogs::Icon::Information);
        QCOMPARE(m_dialogs->lastText(),
                 QStringLiteral("工作簿已保存到 %1\n但没有找到能打开 .xlsx 文件的程序，请用电子表格程序打开它。")
                     .arg(QDir::toNativeSeparators(target)));
        QCOMPARE(readWorkbook(target)[u"maxRow"_s].toInt(), 6); // the whole workbook: two sheets
        // The message comes after the export has put the bar and the view back.
        QCOMPARE(m_window->ui()->pb->value(), 0);
        QVERIFY(!current()->controlsDisabled());
    }

    // Exporting no records is no error: the workbook is still written with its title and header.
    void emptyViewExportsTheHeader()
    {
        setUsage(0);
        enterPage();
        showHistory();
        QCOMPARE(history()->recordCount(), 0);
        const QString target = m_dir->filePath(u"empty.xlsx"_s);
        m_dialogs->saveAnswers << target;
        QSignalSpy steps(m_page, &TPage::progressSteps);
        m_page->ui()->sbtExportTechPTHistory->click();
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));
        // With no records the first step is 0 of 0, and the bar must still come back to 100 and 0.
        QCOMPARE(steps.first(), (QList<QVariant>{0, 0}));
        QCOMPARE(steps.last(), (QList<QVariant>{100, 0}));
        const QJsonObject wb = readWorkbook(target);
        // Row 5 is the first data row and stays in the workbook although no record fills it. Its
        // date cell still has a format of its own, written differently from the YYYY-MM-DD of
        // exported dates.
        QCOMPARE(wb[u"maxRow"_s].toInt(), 5);
        QCOMPARE(cell(wb, u"A1"_s)[u"value"_s].toString(), u"包覆工艺单纸管信息历史明细"_s);
        QCOMPARE(cell(wb, u"C5"_s)[u"numFormat"_s].toString(), u"yyyy\\-mm\\-dd"_s);
    }

    // A target that cannot be replaced: the reason in the error box, the view and bar restored.
    void failedExportIsReportedAndRestores()
    {
        setUsage(2);
        enterPage();
        const QString target = m_dir->filePath(u"taken.xlsx"_s);
        // A folder under the target's own name: a file cannot be put in its place, whatever the
        // user's rights, so the failure does not depend on who runs the test.
        QVERIFY(QDir(m_dir->path()).mkdir(u"taken.xlsx"_s));
        m_dialogs->saveAnswers << target;
        current()->last();
        m_page->ui()->sbtExportPTCurrUsage->click();
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages[0].icon, TDialogs::Icon::Error);
        // Only the start is compared, because the rest is the system's reason and its wording
        // differs between machines.
        QVERIFY2(m_dialogs->lastText().startsWith(QStringLiteral("无法保存文件 ") + QDir::toNativeSeparators(target)),
                 qPrintable(m_dialogs->lastText()));
        QVERIFY(QFileInfo(target).isDir());
        // The listing has files only, so the folder itself does not count; a temporary file of the
        // broken export would.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(m_window->ui()->pb->maximum(), 100);
        QCOMPARE(m_window->ui()->pb->value(), 0);
        // The export had already begun, so the view is on its first record and no longer on the
        // last, as after an export that worked.
        QCOMPARE(current()->recNo(), 0);
        QVERIFY(!current()->controlsDisabled());
        QVERIFY(m_dialogs->openedFiles.isEmpty());
    }

    // Through the real window: "刷新" shows what the server holds now, although another client
    // changed the sheet while the page was open; no view leaves the shared connection inside a
    // transaction (its snapshot would hide the change), so the keep-alive runs meanwhile.
    void refreshShowsTheServersCurrentData()
    {
        setSheets({{u"C1"_s, sheetJson(u"1"_s, u"0"_s, u"0"_s)}});
        enterPage();
        QCOMPARE(rowsOf(current()), QStringList{u"C1|双包|A12|30|2301|28"_s});
        QVERIFY(!fmDM->ErpDBTran->active());

        // Edits the JSON text in place through the other connection, changing the S tube's colour
        // and nothing else. The page hears nothing of it until the refresh.
        m_db->exec(
            uR"(UPDATE ct_technology SET parameters_json=REPLACE(parameters_json, '"p29":"A12"', '"p29":"ZZ9"'))"_s);
        m_page->ui()->sbtRefreshPTCurrUsage->click();
        QCOMPARE(rowsOf(current()), QStringList{u"C1|双包|ZZ9|30|2301|28"_s});
        // Column 2 is the S tube's colour. The grid is checked as well as the query, since a query
        // that read the new value would not help a user whose grid still showed the old one.
        QCOMPARE(m_page->ui()->dgPTCurUsage->model()->index(0, 2).data().toString(), QStringLiteral("ZZ9"));
        QVERIFY(!fmDM->ErpDBTran->active());

        // A minute without statements later, the keep-alive tick sends its "SELECT 1".
        const auto clock = m_dm->upTimeSeconds;
        // The data module serves the following tests too, and a failing QCOMPARE returns at once,
        // so the guard restores the clock on every way out.
        const auto restore = qScopeGuard([&] { m_dm->upTimeSeconds = clock; });
        // The tag holds the time of the last statement in seconds; 61 more is just past a minute
        // of silence.
        const qint64 later = m_dm->ErpDB->tag + 61;
        m_dm->upTimeSeconds = [later] { return later; };
        m_dm->tmKeepConnectionTimer();
        // The tag takes the new time only if the tick was not held back, which an open transaction
        // would have done.
        QCOMPARE(m_dm->ErpDB->tag, later);
        QVERIFY(m_dm->tmKeepConnection->isActive());
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void refreshErrorReachesTheErrorBox_data()
    {
        QTest::addColumn<bool>("historyView");
        QTest::addColumn<QString>("table");
        QTest::newRow("current usage") << false << "ct_technology";
        QTest::newRow("history") << true << "yt_paper_tube_usage";
    }
    void refreshErrorReachesTheErrorBox()
    {
        QFETCH(bool, historyView);
        QFETCH(QString, table);
        enterPage();
        if (historyView)
            showHistory();
        TSqlQuery *view = historyView ? history() : current();
        QAbstractButton *refresh =
            historyView ? m_page->ui()->sbtRefreshTechPTHistory : m_page->ui()->sbtRefreshPTCurrUsage;
        QVERIFY(view->active());
        // With its table renamed away, the view's next read fails on the server while the
        // connection itself stays good.
        m_db->exec(QStringLiteral("RENAME TABLE %1 TO %1_away").arg(table));
        refresh->click();
        // Renamed back directly after the click and before any check, since a failing check leaves
        // the function and later tests would be without the table.
        m_db->exec(QStringLiteral("RENAME TABLE %1_away TO %1").arg(table));
        QCOMPARE(m_dialogs->messages.size(), 1);
        // The server's own text has to reach the user, including the name of the table it missed.
        QVERIFY2(m_dialogs->lastText().contains(table) && m_dialogs->lastText().contains(u"doesn't exist"_s),
                 qPrintable(m_dialogs->lastText()));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // The view is closed and does not keep showing the old rows as if they were fresh.
        QVERIFY(!view->active());
        // The failed read left no transaction behind on the shared connection.
        QVERIFY(!fmDM->ErpDBTran->active());
        // The same button works again once the table is back, with no need to reopen the page.
        refresh->click();
        QVERIFY(view->active());
        QVERIFY(!fmDM->ErpDBTran->active());
    }
};

TK_TEST_MAIN_ERP_WITH(TestUsagePage, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_usage_page.moc"
