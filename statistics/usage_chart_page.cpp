/*
 * Loads the tube counts and daily assignments of a period, draws them as a bar and a line chart,
 * and saves both as one PNG. reload() is the single way data comes in: activate() calls it until
 * one load has succeeded, and a change of either date calls it again. It fills m_counts, m_days
 * and m_total, from which showCounts(), showDays() and barToolTip() work without asking the server
 * again. A connection must be set before the first load.
 */
#include "statistics/usage_chart_page.h"

#include "ui_usage_chart_page.h"

#include "widgets/count_chart.h"
#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/page_scroll_area.h"
#include "widgets/wait_cursor.h"

#include "erp/dm.h"

#include "base/app_error.h"

#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr int shownCodes = 20;

} // namespace

TUsageChartPage::TUsageChartPage(QWidget *parent) : QWidget(parent), m_ui(std::make_unique<Ui::TUsageChartPage>())
{
    m_ui->setupUi(this);
    // The two charts scroll below the date row when the window is too low for their labels, so that
    // the statistics page (whose tabs share one height) need not be as high as the charts.
    auto *chartScroller = new TPageScrollArea(this);
    // replaceWidget() hands back the old layout item, which the caller must delete; the chart area
    // itself lives on and moves into the scroller.
    delete m_ui->pageLayout->replaceWidget(m_ui->chartArea, chartScroller);
    chartScroller->setPage(m_ui->chartArea);
    if (fmDM)
        setConnection(fmDM->ErpDB, fmDM->ErpDBTran);

    m_ui->chvDailyAssignments->setTitle(QStringLiteral("每日纸管分配次数"));

    // The last 30 days, today included.
    const QDate today = QDate::currentDate();
    // Set before dateChanged is connected, so filling in the dates does not start a load. With
    // today the 30th, today minus 29 is the 1st, which makes 30 days.
    m_ui->edDateFrom->setDate(today.addDays(-29));
    m_ui->edDateTo->setDate(today);

    // Without keyboard tracking a date typed digit by digit reloads once, when it is complete.
    connect(m_ui->edDateFrom, &QDateEdit::dateChanged, this, [this] { guarded([this] { reload(); }); });
    connect(m_ui->edDateTo, &QDateEdit::dateChanged, this, [this] { guarded([this] { reload(); }); });
    connect(m_ui->sbtSaveChartImage, &QPushButton::clicked, this,
            [this] { guarded([this] { sbtSaveChartImageClick(); }); });
}

TUsageChartPage::~TUsageChartPage() = default;

QString TUsageChartPage::caption() { return QStringLiteral("纸管使用图表"); }

void TUsageChartPage::setConnection(TSqlConnection *connection, TSqlTransaction *transaction)
{
    m_connection = connection;
    m_transaction = transaction;
}

void TUsageChartPage::activate()
{
    if (!m_loaded)
        reload();
}

// Both statements finish before a member is changed, so an error in either leaves the old data in
// place. m_loaded is set last and stays false after a failed first load, so that the next
// activate() tries again.
void TUsageChartPage::reload()
{
    const QDate from = m_ui->edDateFrom->date();
    const QDate to = m_ui->edDateTo->date();
    TWaitCursor wait;
    QList<TTubeUsageCount> counts = loadTubeUsageCounts(m_connection, m_transaction, from, to);
    QList<TDailyAssignments> days = loadDailyAssignments(m_connection, m_transaction, from, to);
    m_total = 0;
    for (const TTubeUsageCount &c : counts)
        m_total += c.count;
    m_counts = keepBusiest(counts, shownCodes);
    m_days = everyDay(days, from, to);
    showCounts();
    showDays();
    m_loaded = true;
}

void TUsageChartPage::showCounts()
{
    m_ui->chvTubeUsage->setTitle(QStringLiteral("纸管分配次数 %1 至 %2（共 %3 次）")
                                     .arg(m_ui->edDateFrom->date().toString(QStringLiteral("yyyy-MM-dd")),
                                          m_ui->edDateTo->date().toString(QStringLiteral("yyyy-MM-dd")))
                                     .arg(m_total));
    // One column per code, the busiest on the left.
    QStringList codes;
    QList<int> counts;
    QStringList tips;
    // The three lists run in parallel: index i means the same bar in each, and barToolTip(i) reads
    // m_counts at that index.
    for (int i = 0; i < m_counts.size(); ++i) {
        codes << m_counts[i].code;
        counts << m_counts[i].count;
        tips << barToolTip(i);
    }
    m_ui->chvTubeUsage->setData(TCountChart::Kind::Bars, codes, counts, tips);
}

void TUsageChartPage::showDays()
{
    QStringList days;
    QList<int> counts;
    for (const TDailyAssignments &d : std::as_const(m_days)) {
        days << d.day.toString(QStringLiteral("MM-dd"));
        counts << d.count;
    }
    m_ui->chvDailyAssignments->setData(TCountChart::Kind::Line, days, counts);
}

QString TUsageChartPage::barToolTip(int index) const
{
    if (index < 0 || index >= m_counts.size())
        return {};
    const TTubeUsageCount &c = m_counts[index];
    // 3 of 8 assignments give 37.5. The 100.0 keeps the division from being an integer one, and a
    // total of 0 gives 0.0 instead of dividing by zero.
    const double share = m_total > 0 ? 100.0 * c.count / m_total : 0.0;
    return QStringLiteral("%1：%2 次，占 %3%").arg(c.code).arg(c.count).arg(share, 0, 'f', 1);
}

QImage TUsageChartPage::chartImage() const
{
    // The page places the charts on posted layout requests; a picture taken right after the page
    // was shown or resized would miss them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Renders the area inside the scroller, so parts scrolled out of sight are in the picture too.
    QWidget *area = m_ui->chartArea;
    QImage image(area->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it needs a background before the widget is drawn.
    image.fill(Qt::white);
    area->render(&image);
    return image;
}

void TUsageChartPage::saveImage(const QString &path) const
{
    const QImage image = chartImage();
    TAtomicFile file(path);
    if (!file.open())
        throw EAppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    if (!image.save(&file.file(), "PNG"))
        throw EAppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.file().errorString()));
    if (!file.commit())
        throw EAppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
}

void TUsageChartPage::sbtSaveChartImageClick()
{
    const QString suggested = QStringLiteral("纸管使用图表-%1.png")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QString path =
        Dialogs().saveFileName(QStringLiteral("保存纸管使用图表到"), suggested, QStringLiteral("PNG图片(*.png)"));
    if (path.isEmpty())
        return;
    // A name typed as chart becomes chart.png; one that has a suffix stays as it is, and PNG is
    // written either way.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    TWaitCursor wait;
    saveImage(path);
}
