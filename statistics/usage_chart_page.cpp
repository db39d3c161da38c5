#include "statistics/usage_chart_page.h"

#include "ui_usage_chart_page.h"

#include "database/dm.h"
#include "base/app_error.h"
#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QHorizontalBarSeries>
#include <QLineSeries>
#include <QPainter>
#include <QSaveFile>
#include <QToolTip>
#include <QValueAxis>

namespace {

constexpr int shownCodes = 20;

// A chart view starts with a chart of its own, which it releases but does not free when given another.
void replaceChart(QChartView *view, QChart *chart)
{
    QChart *initial = view->chart();
    view->setChart(chart); // the view owns chart from now on
    delete initial;
}

void clearChart(QChart *chart)
{
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

// A count axis from 0 with whole-number ticks of 1, 2 or 5 times a power of ten, and room above
// the largest value for the bar labels.
QValueAxis *countAxis(int largest)
{
    int step = 1;
    for (int power = 1; step * 8 < largest; power *= 10) {
        for (const int f : {1, 2, 5}) {
            step = f * power;
            if (step * 8 >= largest)
                break;
        }
    }
    auto *axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setRange(0, (largest / step + 1) * step);
    return axis;
}

} // namespace

TUsageChartPage::TUsageChartPage(QWidget *parent) : QWidget(parent), m_ui(std::make_unique<Ui::TUsageChartPage>())
{
    m_ui->setupUi(this);
    if (fmDM)
        setConnection(fmDM->ErpDB, fmDM->ErpDBTran);

    m_barChart = new QChart;
    m_barChart->legend()->hide();
    m_barChart->setAnimationOptions(QChart::NoAnimation);
    replaceChart(m_ui->chvTubeUsage, m_barChart);
    m_ui->chvTubeUsage->setRenderHint(QPainter::Antialiasing);

    m_dayChart = new QChart;
    m_dayChart->legend()->hide();
    m_dayChart->setAnimationOptions(QChart::NoAnimation);
    m_dayChart->setTitle(QStringLiteral("每日纸管分配次数"));
    replaceChart(m_ui->chvDailyAssignments, m_dayChart);
    m_ui->chvDailyAssignments->setRenderHint(QPainter::Antialiasing);

    // The last 30 days, today included.
    const QDate today = QDate::currentDate();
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
    showDays(from, to);
    m_loaded = true;
}

void TUsageChartPage::showCounts()
{
    clearChart(m_barChart);
    m_barChart->setTitle(QStringLiteral("纸管分配次数 %1 至 %2（共 %3 次）")
                             .arg(m_ui->edDateFrom->date().toString(QStringLiteral("yyyy-MM-dd")),
                                  m_ui->edDateTo->date().toString(QStringLiteral("yyyy-MM-dd")))
                             .arg(m_total));
    auto *set = new QBarSet(QStringLiteral("分配次数"));
    QStringList codes;
    int largest = 0;
    // Bars are placed from the bottom up: the busiest goes last, so that it stands at the top.
    for (auto c = m_counts.crbegin(); c != m_counts.crend(); ++c) {
        *set << c->count;
        codes << c->code;
        largest = std::max(largest, c->count);
    }
    set->setLabelColor(Qt::black);
    connect(set, &QBarSet::hovered, this, &TUsageChartPage::barHovered);
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    m_barChart->addSeries(series);

    auto *codeAxis = new QBarCategoryAxis;
    codeAxis->append(codes);
    m_barChart->addAxis(codeAxis, Qt::AlignLeft);
    series->attachAxis(codeAxis);
    QValueAxis *valueAxis = countAxis(largest);
    m_barChart->addAxis(valueAxis, Qt::AlignBottom);
    series->attachAxis(valueAxis);
}

void TUsageChartPage::showDays(const QDate &from, const QDate &to)
{
    clearChart(m_dayChart);
    auto *series = new QLineSeries;
    int largest = 0;
    for (const TDailyAssignments &d : m_days) {
        series->append(QDateTime(d.day, QTime(0, 0)).toMSecsSinceEpoch(), d.count);
        largest = std::max(largest, d.count);
    }
    series->setPointsVisible(m_days.size() <= 62);
    m_dayChart->addSeries(series);

    auto *dayAxis = new QDateTimeAxis;
    dayAxis->setFormat(QStringLiteral("MM-dd"));
    const QDate last = to >= from ? to : from;
    dayAxis->setRange(QDateTime(from, QTime(0, 0)), QDateTime(last, QTime(0, 0)));
    dayAxis->setTickCount(std::clamp(static_cast<int>(from.daysTo(last)) + 1, 2, 11));
    m_dayChart->addAxis(dayAxis, Qt::AlignBottom);
    series->attachAxis(dayAxis);
    QValueAxis *valueAxis = countAxis(largest);
    m_dayChart->addAxis(valueAxis, Qt::AlignLeft);
    series->attachAxis(valueAxis);
}

QString TUsageChartPage::barToolTip(int index) const
{
    if (index < 0 || index >= m_counts.size())
        return {};
    const TTubeUsageCount &c = m_counts[index];
    const double share = m_total > 0 ? 100.0 * c.count / m_total : 0.0;
    return QStringLiteral("%1：%2 次，占 %3%").arg(c.code).arg(c.count).arg(share, 0, 'f', 1);
}

void TUsageChartPage::barHovered(bool status, int index)
{
    if (status)
        QToolTip::showText(QCursor::pos(), barToolTip(int(m_counts.size()) - 1 - index), m_ui->chvTubeUsage);
    else
        QToolTip::hideText();
}

QImage TUsageChartPage::chartImage() const
{
    // The charts lay out their titles and axes on posted layout requests; a picture taken right
    // after a reload would miss them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget *area = m_ui->chartArea;
    QImage image(area->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    area->render(&image);
    return image;
}

void TUsageChartPage::saveImage(const QString &path) const
{
    const QImage image = chartImage();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EAppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        throw EAppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    }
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
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    TWaitCursor wait;
    saveImage(path);
}
