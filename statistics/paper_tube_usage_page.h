#pragma once

#include "widgets/page.h"

#include <QDateTime>

#include <functional>
#include <memory>

class TDBGrid;
class TSqlQuery;
class TUsageChartPage;
struct TUsageLayout;

namespace Ui {
class TPaperTubeUsagePage;
}

// Page 3: which tubes every process sheet uses now (qryPTCurUsage) and every tube assignment ever
// recorded (qryTechPTHistory), each a read-only view that can be saved as an XLSX workbook.
class TPaperTubeUsagePage : public TPage
{
    Q_OBJECT

public:
    explicit TPaperTubeUsagePage(QWidget *parent = nullptr);
    ~TPaperTubeUsagePage() override;

    TSqlQuery *qryPTCurUsage = nullptr;
    TSqlQuery *qryTechPTHistory = nullptr;
    TUsageChartPage *tsPTUsageChart = nullptr;

    // The moment of an export (replaceable, so that tests choose it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Handlers; errors go on to the caller (the connections to the controls report them).
    void pcPTUsageChange();
    void sbtRefreshPTCurrUsageClick();
    void sbtRefreshTechPTHistoryClick();
    void sbtExportPTCurrUsageClick();
    void sbtExportTechPTHistoryClick();

    // The visible sub-page loads on the first visit.
    void pageEntered() override;

    Ui::TPaperTubeUsagePage *ui() const { return m_ui.get(); }

private:
    void refreshView(TSqlQuery *view, TDBGrid *grid);
    void exportView(TSqlQuery *view, const TUsageLayout &layout, const QStringList &fields, const QString &title,
                    const QString &namePattern);

    std::unique_ptr<Ui::TPaperTubeUsagePage> m_ui;
};
