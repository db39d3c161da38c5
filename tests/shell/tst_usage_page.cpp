// The tube usage page against the test ERP: loading on first visit, the two views, the export flow
// read back from the saved workbooks, and its failures.

#include "database/dm.h"
#include "database/sql_query.h"
#include "widgets/db_grid.h"
#include "shell/main.h"
#include "statistics/paper_tube_usage_page.h"
#include "tests/model/workbook_reader.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/support/test_erp.h"

#include "ui_main.h"
#include "ui_paper_tube_usage_page.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kMoment(QDate(2023, 4, 8), QTime(9, 46, 56));

QString sheetJson(const QString &p302, const QString &p294, const QString &p300)
{
    return QStringLiteral(R"({"p302":"%1","p294":"%2","p300":"%3","p29":"A12","p320":"30","p299":"2301","p321":"28"})")
        .arg(p302, p294, p300);
}

} // namespace

class TestUsagePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TfmMain> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    TPaperTubeUsagePage *m_page = nullptr;

    TSqlQuery *current() const { return m_page->qryPTCurUsage; }
    TSqlQuery *history() const { return m_page->qryTechPTHistory; }

    void enterPage() { m_window->ui()->SpeedButton3->click(); }
    void showHistory() { m_page->ui()->pcPTUsage->setCurrentWidget(m_page->ui()->tsTechPTHistory); }

    void setSheets(const QList<QStringList> &sheets)
    {
        m_db->exec("DELETE FROM ct_technology");
        for (const QStringList &s : sheets)
            m_db->exec("INSERT INTO ct_technology(batch_num, parameters_json) VALUES(?, ?)", {s[0], s[1]});
    }

    void setUsage(int rows)
    {
        m_db->exec("DELETE FROM yt_paper_tube_usage");
        for (int i = 1; i <= rows; ++i)
            m_db->exec("INSERT INTO yt_paper_tube_usage VALUES(?, ?, ?, 'A12', 30, ?, ?, '2023-04-07 10:11:12')",
                       {QStringLiteral("C230400%1").arg(i), QDate(2023, 4, i), i % 2,
                        i % 2 ? QVariant(QStringLiteral("B05")) : QVariant(), i % 2 ? QVariant(28) : QVariant()});
    }

    QStringList rowsOf(TSqlQuery *q) const
    {
        QStringList rows;
        for (int r = 0; r < q->recordCount(); ++r) {
            QStringList values;
            for (int c = 0; c < q->fields().count(); ++c)
                values << q->value(r, c).toString();
            rows << values.join('|');
        }
        return rows;
    }

    static QJsonObject cell(const QJsonObject &wb, const QString &ref) { return wb["cells"][ref].toObject(); }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_dialogs = std::make_unique<TFakeDialogs>();
        m_window = std::make_unique<TfmMain>(nullptr);
        m_page = static_cast<TPaperTubeUsagePage *>(m_window->page(2));
        QVERIFY(m_page);
        m_page->now = [] { return kMoment; };
        m_window->FormActivate();
    }

    void cleanup()
    {
        m_window.reset();
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    // Runs first, on the sample data the demo shows: both views hold every sheet and every record.
    void sampleDataFillsBothViews()
    {
        const int sheets = m_db->scalar("SELECT COUNT(*) FROM ct_technology").toInt();
        const int records = m_db->scalar("SELECT COUNT(*) FROM yt_paper_tube_usage").toInt();
        QVERIFY(sheets > 0 && records > 0);
        enterPage();
        QCOMPARE(current()->recordCount(), sheets);
        showHistory();
        QCOMPARE(history()->recordCount(), records);
        QCOMPARE(m_page->ui()->dgTechPTHistory->model()->rowCount(), records);
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void gridsShowTheirColumns()
    {
        const auto titles = [](TDBGrid *g) {
            QStringList t;
            for (int c = 0; c < g->model()->columnCount(); ++c)
                t << QStringLiteral("%1:%2")
                         .arg(g->model()->headerData(c, Qt::Horizontal).toString())
                         .arg(g->columnWidth(c));
            return t;
        };
        QCOMPARE(titles(m_page->ui()->dgPTCurUsage),
                 (QStringList{"批号:160", "单/双包:72", "S捻纸管颜色:200", "克重:56", "Z捻纸管颜色:200", "克重:56"}));
        QCOMPARE(titles(m_page->ui()->dgTechPTHistory),
                 (QStringList{"批号:130", "启用日期:96", "单/双包:72", "S捻纸管颜色:160", "克重:56", "Z捻纸管颜色:160",
                              "克重:56", "录入时间:170"}));
        for (TDBGrid *g : {m_page->ui()->dgPTCurUsage, m_page->ui()->dgTechPTHistory}) {
            QCOMPARE(g->selectionBehavior(), QAbstractItemView::SelectRows);
            QVERIFY(g->alternatingRowColors());
            QCOMPARE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
        }
    }

    // The visible sub-page loads on the first visit; an open view is not run again until its refresh.
    void firstVisitLoadsTheVisibleView()
    {
        setUsage(2);
        QVERIFY(!current()->active());
        enterPage();
        QCOMPARE(m_window->pageIndex(), 2);
        QVERIFY(current()->active());
        QVERIFY(!history()->active());
        showHistory();
        QVERIFY(history()->active());
        QCOMPARE(history()->recordCount(), 2);
        QVERIFY(!fmDM->ErpDBTran->active()); // the history view commits after it opened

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
        setSheets({{"C1", sheetJson("1", "0", "0")},
                   {"C2", sheetJson("0", "1", "1")},
                   {"C3", sheetJson("0", "0", "2")},
                   {"C4", sheetJson("0", "0", "1")}});
        enterPage();
        QCOMPARE(rowsOf(current()),
                 (QStringList{"C1|双包|A12|30|2301|28", "C2|单包|A12|30||", "C3|单包|||2301|28", "C4|单包||||"}));
        const QString target = m_dir->filePath("current.xlsx");
        m_dialogs->saveAnswers << target;
        m_page->ui()->sbtExportPTCurrUsage->click();
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));
        const QJsonObject wb = readWorkbook(target);
        QCOMPARE(wb["maxRow"].toInt(), 8);
        QCOMPARE(cell(wb, "B5")["value"].toString(), "C1");
        QCOMPARE(cell(wb, "C5")["value"].toString(), "双包");
        QCOMPARE(cell(wb, "E5")["type"].toString(), "n");
        QCOMPARE(cell(wb, "F5")["type"].toString(), "n"); // a colour code of digits only
        QCOMPARE(cell(wb, "F5")["value"].toInt(), 2301);
        for (const char *ref : {"D8", "E8", "F8", "G8"})
            QCOMPARE(cell(wb, ref)["type"].toString(), "empty");
        QCOMPARE(cell(wb, "D6")["value"].toString(), "A12");
        QCOMPARE(cell(wb, "F6")["type"].toString(), "empty");
        QCOMPARE(cell(wb, "D7")["type"].toString(), "empty");
        QCOMPARE(cell(wb, "G7")["value"].toInt(), 28);
    }

    void exportFlow_data()
    {
        QTest::addColumn<bool>("historyView");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("current usage") << false << "保存包覆工艺单当前纸管信息到"
                                       << "包覆工艺单当前纸管信息-20230408_094656.xlsx";
        QTest::newRow("history") << true << "保存包覆工艺单纸管信息历史到"
                                 << "包覆工艺单纸管信息历史-20230408_094656.xlsx";
    }
    void exportFlow()
    {
        QFETCH(bool, historyView);
        QFETCH(QString, caption);
        QFETCH(QString, proposed);
        setSheets(
            {{"C1", sheetJson("1", "0", "0")}, {"C2", sheetJson("1", "0", "0")}, {"C3", sheetJson("1", "0", "0")}});
        setUsage(3);
        enterPage();
        if (historyView)
            showHistory();
        TSqlQuery *view = historyView ? history() : current();
        QCOMPARE(view->recordCount(), 3);
        view->last();
        const QString target = m_dir->filePath(proposed); // the proposed name, as a user would keep it
        m_dialogs->saveAnswers << target;
        QSignalSpy steps(m_page, &TPage::progressSteps);
        (historyView ? m_page->ui()->sbtExportTechPTHistory : m_page->ui()->sbtExportPTCurrUsage)->click();
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));

        QCOMPARE(m_dialogs->saveRequests.size(), 1);
        QCOMPARE(m_dialogs->saveRequests[0].caption, caption);
        QCOMPARE(m_dialogs->saveRequests[0].suggestedPath, proposed);
        QCOMPARE(m_dialogs->saveRequests[0].filter, QStringLiteral("电子表格文件(*.xlsx)|*.xlsx"));
        QCOMPARE(m_dialogs->saveRequests[0].defaultSuffix, QStringLiteral("xlsx"));

        QList<QPair<int, int>> got;
        for (const QList<QVariant> &s : steps)
            got.append({s[0].toInt(), s[1].toInt()});
        QCOMPARE(got, (QList<QPair<int, int>>{{3, 0}, {3, 1}, {3, 2}, {3, 3}, {100, 0}}));
        QCOMPARE(m_window->ui()->pb->maximum(), 100);
        QCOMPARE(m_window->ui()->pb->value(), 0);
        QCOMPARE(view->recNo(), 0);
        QVERIFY(!view->controlsDisabled());
        QCOMPARE(m_dialogs->openedFiles, QStringList{target});

        const QJsonObject wb = readWorkbook(target);
        QCOMPARE(cell(wb, "A2")["value"].toString(), "2023-04-08 09:46:56");
        QCOMPARE(wb["maxRow"].toInt(), 7);
        QCOMPARE(wb["maxColumn"].toInt(), historyView ? 8 : 7); // 录入时间 is not exported
        QCOMPARE(cell(wb, "A7")["value"].toInt(), 3);
        // The history has no order of its own: its batch numbers are compared as a set.
        QStringList batches;
        for (int r = 5; r <= 7; ++r)
            batches << cell(wb, QStringLiteral("B%1").arg(r))["value"].toString();
        batches.sort();
        const QStringList expected =
            historyView ? QStringList{"C2304001", "C2304002", "C2304003"} : QStringList{"C1", "C2", "C3"};
        QCOMPARE(batches, expected);
        if (historyView) {
            QStringList dates;
            for (int r = 5; r <= 7; ++r) {
                QCOMPARE(cell(wb, QStringLiteral("C%1").arg(r))["type"].toString(), "d");
                QCOMPARE(cell(wb, QStringLiteral("C%1").arg(r))["numFormat"].toString(), "YYYY-MM-DD");
                dates << cell(wb, QStringLiteral("C%1").arg(r))["value"].toString();
            }
            dates.sort();
            QCOMPARE(dates, (QStringList{"2023-04-01 00:00:00", "2023-04-02 00:00:00", "2023-04-03 00:00:00"}));
        }
    }

    void cancelWritesNothing()
    {
        setUsage(2);
        enterPage();
        current()->last();
        QSignalSpy steps(m_page, &TPage::progressSteps);
        m_page->ui()->sbtExportPTCurrUsage->click();
        QCOMPARE(m_dialogs->saveRequests.size(), 1);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(steps.size(), 0);
        QCOMPARE(current()->recNo(), current()->recordCount() - 1);
        QVERIFY(m_dialogs->openedFiles.isEmpty());
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void emptyViewExportsTheHeader()
    {
        setUsage(0);
        enterPage();
        showHistory();
        QCOMPARE(history()->recordCount(), 0);
        const QString target = m_dir->filePath("empty.xlsx");
        m_dialogs->saveAnswers << target;
        QSignalSpy steps(m_page, &TPage::progressSteps);
        m_page->ui()->sbtExportTechPTHistory->click();
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->lastText()));
        QCOMPARE(steps.first(), (QList<QVariant>{0, 0}));
        QCOMPARE(steps.last(), (QList<QVariant>{100, 0}));
        const QJsonObject wb = readWorkbook(target);
        QCOMPARE(wb["maxRow"].toInt(), 5);
        QCOMPARE(cell(wb, "A1")["value"].toString(), "包覆工艺单纸管信息历史明细");
        QCOMPARE(cell(wb, "C5")["numFormat"].toString(), "yyyy\\-mm\\-dd");
    }

    // A target that cannot be replaced: the reason in the error box, the view and bar restored.
    void failedExportIsReportedAndRestores()
    {
        setUsage(2);
        enterPage();
        const QString target = m_dir->filePath("taken.xlsx");
        QVERIFY(QDir(m_dir->path()).mkdir("taken.xlsx"));
        m_dialogs->saveAnswers << target;
        current()->last();
        m_page->ui()->sbtExportPTCurrUsage->click();
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages[0].icon, TDialogs::Icon::Error);
        QVERIFY2(m_dialogs->lastText().startsWith(QStringLiteral("无法保存文件 ") + QDir::toNativeSeparators(target)),
                 qPrintable(m_dialogs->lastText()));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(m_window->ui()->pb->maximum(), 100);
        QCOMPARE(m_window->ui()->pb->value(), 0);
        QCOMPARE(current()->recNo(), 0);
        QVERIFY(!current()->controlsDisabled());
        QVERIFY(m_dialogs->openedFiles.isEmpty());
    }

    void refreshErrorReachesTheErrorBox()
    {
        enterPage();
        showHistory();
        QVERIFY(history()->active());
        m_db->exec("RENAME TABLE yt_paper_tube_usage TO yt_paper_tube_usage_away");
        m_page->ui()->sbtRefreshTechPTHistory->click();
        m_db->exec("RENAME TABLE yt_paper_tube_usage_away TO yt_paper_tube_usage");
        QCOMPARE(m_dialogs->messages.size(), 1);
        QVERIFY2(m_dialogs->lastText().contains("yt_paper_tube_usage") &&
                     m_dialogs->lastText().contains("doesn't exist"),
                 qPrintable(m_dialogs->lastText()));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(!history()->active());
        m_page->ui()->sbtRefreshTechPTHistory->click();
        QVERIFY(history()->active());
    }
};

TK_TEST_MAIN_ERP(TestUsagePage)
#include "tst_usage_page.moc"
