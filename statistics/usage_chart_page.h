#pragma once

#include "statistics/usage_chart_data.h"

#include <QImage>
#include <QWidget>

#include <memory>

class TSqlConnection;
class TSqlTransaction;

namespace Ui {
class TUsageChartPage;
}

// Sub-page of the usage page: tube usage of a period as a picture. A column chart of the
// assignments per tube code (the 20 busiest from the left, then "其他") above a line of assignments
// per day.
// The counting runs in the server; the page only draws.
class TUsageChartPage : public QWidget
{
    Q_OBJECT

public:
    explicit TUsageChartPage(QWidget *parent = nullptr);
    ~TUsageChartPage() override;

    // The tab caption of this sub-page.
    static QString caption();

    // The connection the statements run on: the data module's ErpDB and ErpDBTran unless set.
    void setConnection(TSqlConnection *connection, TSqlTransaction *transaction);

    // For the usage page when this sub-page comes to the front: loads the charts unless they were
    // loaded already. Throws EDatabaseError (the caller's handler reports it).
    void activate();
    // Runs both statements for the period in the date edits and redraws. Throws EDatabaseError.
    void reload();
    bool loaded() const { return m_loaded; }

    // What the charts show now.
    const QList<TTubeUsageCount> &shownCounts() const { return m_counts; }
    const QList<TDailyAssignments> &shownDays() const { return m_days; }
    // The text shown when the pointer rests on the bar of shownCounts()[index]: code, count and
    // share of all assignments counted.
    QString barToolTip(int index) const;

    // Both charts as one picture, the size of the chart area.
    QImage chartImage() const;
    // Writes chartImage() as PNG to path, replacing a file atomically (no half file on failure).
    // Throws EAppError.
    void saveImage(const QString &path) const;

    // "另存为图片": asks for a file through the save dialog and saves the picture there.
    void sbtSaveChartImageClick();

    Ui::TUsageChartPage *ui() const { return m_ui.get(); }

private:
    void showCounts();
    void showDays();

    std::unique_ptr<Ui::TUsageChartPage> m_ui;
    TSqlConnection *m_connection = nullptr;
    TSqlTransaction *m_transaction = nullptr;
    QList<TTubeUsageCount> m_counts;
    QList<TDailyAssignments> m_days;
    int m_total = 0;
    bool m_loaded = false;
};
