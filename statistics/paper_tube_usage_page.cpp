/*
 * Shows two database views in grids, plus a chart sub-page, and saves either view as a workbook.
 * The constructor creates the queries closed; a view is opened when its sub-page is first seen, by
 * way of its refresh button, and again on each press of that button. Button clicks and tab changes
 * run through guarded(), whereas the handlers themselves let errors pass to a direct caller. An
 * export walks the rows the open view has buffered through TViewRows, which suspends the view's
 * controls, so exportView() has to call finish() on success and on failure alike.
 */
#include "statistics/paper_tube_usage_page.h"

#include "ui_paper_tube_usage_page.h"

#include "statistics/usage_chart_page.h"
#include "statistics/view_rows.h"

#include "widgets/dataset_handlers.h"
#include "widgets/db_grid.h"
#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"
#include "widgets/workbook_export.h"

#include "model/usage_views.h"
#include "model/usage_workbook.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include <QAbstractButton>

namespace {

// Returns a query that is set up but not open. parent owns it, so nobody deletes it by hand;
// connection and transaction come from fmDM, which must exist before the page is built.
TSqlQuery *newView(QObject *parent, const QString &name, const QStringList &sql)
{
    auto *q = new TSqlQuery(parent);
    q->setObjectName(name);
    q->setConnection(fmDM->ErpDB);
    q->setTransaction(fmDM->ErpDBTran);
    q->setSQL(sql);
    return q;
}

} // namespace

TPaperTubeUsagePage::TPaperTubeUsagePage(QWidget *parent)
    : TPage(parent), m_ui(std::make_unique<Ui::TPaperTubeUsagePage>())
{
    m_ui->setupUi(this);

    qryPTCurUsage = newView(this, QStringLiteral("qryPTCurUsage"), CurrentUsageSql());
    qryTechPTHistory = newView(this, QStringLiteral("qryTechPTHistory"), TechHistorySql());
    // Both views end the transaction their read started: left open on the shared connection, its
    // snapshot would hide every later change from "刷新" and hold off the keep-alive.
    qryPTCurUsage->addHook(TSqlQuery::Event::AfterOpen, this, [](TSqlQuery *ds) { commitQuery(ds); });
    qryTechPTHistory->addHook(TSqlQuery::Event::AfterOpen, this, [](TSqlQuery *ds) { commitQuery(ds); });
    qryTechPTHistory->addHook(TSqlQuery::Event::AfterPost, this, [](TSqlQuery *ds) { commitQuery(ds); });
    qryTechPTHistory->addHook(TSqlQuery::Event::AfterDelete, this, [](TSqlQuery *ds) { commitQuery(ds); });

    const auto left = Qt::AlignLeft | Qt::AlignVCenter;
    const auto center = Qt::AlignCenter;
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    // Each entry gives field, heading, width and alignment. Both weight columns have the same
    // heading, so their place right after their colour is what tells them apart.
    m_ui->dgPTCurUsage->setDataSet(qryPTCurUsage, {
                                                      {UsageField::BatchNum, UsageField::BatchNum, 160, left},
                                                      {UsageField::Covering, UsageField::Covering, 72, center},
                                                      {UsageField::SColor, UsageField::SColor, 200, left},
                                                      {UsageField::SWeight, QStringLiteral("克重"), 56, right},
                                                      {UsageField::ZColor, UsageField::ZColor, 200, left},
                                                      {UsageField::ZWeight, QStringLiteral("克重"), 56, right},
                                                  });
    m_ui->dgTechPTHistory->setDataSet(qryTechPTHistory, {
                                                            {UsageField::BatchNum, UsageField::BatchNum, 130, left},
                                                            {UsageField::ApplyDate, UsageField::ApplyDate, 96, center},
                                                            {UsageField::Covering, UsageField::Covering, 72, center},
                                                            {UsageField::SColor, UsageField::SColor, 160, left},
                                                            {UsageField::SWeight, QStringLiteral("克重"), 56, right},
                                                            {UsageField::ZColor, UsageField::ZColor, 160, left},
                                                            {UsageField::ZWeight, QStringLiteral("克重"), 56, right},
                                                            {UsageField::RecTime, UsageField::RecTime, 170, left},
                                                        });
    for (TDBGrid *grid : {m_ui->dgPTCurUsage, m_ui->dgTechPTHistory}) {
        grid->setReadOnly(true);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setAlternatingRowColors(true);
    }

    // clicked carries a bool that the handlers do not take; the lambda drops it and calls the
    // member function inside guarded().
    auto bind = [this](QAbstractButton *button, void (TPaperTubeUsagePage::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    bind(m_ui->sbtRefreshPTCurrUsage, &TPaperTubeUsagePage::sbtRefreshPTCurrUsageClick);
    bind(m_ui->sbtRefreshTechPTHistory, &TPaperTubeUsagePage::sbtRefreshTechPTHistoryClick);
    bind(m_ui->sbtExportPTCurrUsage, &TPaperTubeUsagePage::sbtExportPTCurrUsageClick);
    bind(m_ui->sbtExportTechPTHistory, &TPaperTubeUsagePage::sbtExportTechPTHistoryClick);
    // The third sub-page: tube usage as a picture.
    tsPTUsageChart = new TUsageChartPage(m_ui->pcPTUsage);
    m_ui->pcPTUsage->addTab(tsPTUsageChart, TUsageChartPage::caption());
    // Connected after setupUi() and addTab(), so tab changes made while the page is being built
    // load nothing.
    connect(m_ui->pcPTUsage, &QTabWidget::currentChanged, this, [this] { guarded([&] { pcPTUsageChange(); }); });
}

// Defaulted here because the unique_ptr must see the complete Ui class to delete it; the header
// only declares that class.
TPaperTubeUsagePage::~TPaperTubeUsagePage() = default;

void TPaperTubeUsagePage::pageEntered() { pcPTUsageChange(); }

// Loads only the sub-page in front. A view that is already open is left alone, so returning to its
// tab keeps the rows of the last refresh. click() takes the same guarded path as the user's press,
// which means a failed load is reported there and does not reach the caller of this method.
void TPaperTubeUsagePage::pcPTUsageChange()
{
    QWidget *active = m_ui->pcPTUsage->currentWidget();
    if (active == m_ui->tsPTCurrUsage && !qryPTCurUsage->active())
        m_ui->sbtRefreshPTCurrUsage->click();
    else if (active == m_ui->tsTechPTHistory && !qryTechPTHistory->active())
        m_ui->sbtRefreshTechPTHistory->click();
    else if (active == tsPTUsageChart)
        tsPTUsageChart->activate(); // loads on its first visit
}

void TPaperTubeUsagePage::refreshView(TSqlQuery *view, TDBGrid *grid)
{
    TWaitCursor wait;
    if (view->active()) {
        view->close();
        // repaint() draws the closed view at once; update() would only queue the drawing behind
        // the open that follows.
        grid->repaint();
    }
    OpenDataset(view, false);
}

void TPaperTubeUsagePage::sbtRefreshPTCurrUsageClick() { refreshView(qryPTCurUsage, m_ui->dgPTCurUsage); }

void TPaperTubeUsagePage::sbtRefreshTechPTHistoryClick() { refreshView(qryTechPTHistory, m_ui->dgTechPTHistory); }

void TPaperTubeUsagePage::sbtExportPTCurrUsageClick()
{
    exportView(qryPTCurUsage, CurrentUsageLayout(), CurrentUsageExportFields(),
               QStringLiteral("保存包覆工艺单当前纸管信息到"), QStringLiteral("包覆工艺单当前纸管信息-%s.xlsx"));
}

void TPaperTubeUsagePage::sbtExportTechPTHistoryClick()
{
    exportView(qryTechPTHistory, TechHistoryLayout(), TechHistoryExportFields(),
               QStringLiteral("保存包覆工艺单纸管信息历史到"), QStringLiteral("包覆工艺单纸管信息历史-%s.xlsx"));
}

// SaveWorkbookAs() drives the rows through the TUsageRowSource interface and reports its progress
// to the lambda, which passes it on with the total first and the written rows second.
void TPaperTubeUsagePage::exportView(TSqlQuery *view, const TUsageLayout &layout, const QStringList &fields,
                                     const QString &title, const QString &namePattern)
{
    TViewRows rows(view, fields);
    // Whatever happened once the walk began: the bar back at 100/0, the view on its first row, its
    // controls resumed.
    auto finish = [&] {
        // Until start() has run, the controls were never suspended and there is nothing to undo.
        if (!rows.started())
            return;
        emit progressSteps(100, 0);
        rows.finish();
    };
    try {
        // One moment for the proposed name and for cell A2.
        SaveWorkbookAs(title, namePattern, now(), layout, rows,
                       [this](int written, int total) { emit progressSteps(total, written); });
    } catch (...) {
        // finish() can throw too, as it moves the view; without the inner try its error would
        // replace the one being handled.
        try {
            finish();
        } catch (...) {
            // The first error is the one the user needs to see.
        }
        throw;
    }
    finish();
}
