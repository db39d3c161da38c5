#include "statistics/usage_chart_page.h"

#include "ui_usage_chart_page.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "erp/dm.h"

#include "base/app_error.h"

#include "platform/atomic_file.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLineSeries>
#include <QPainter>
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

// The whole-number step (1, 2 or 5 times a power of ten) of a count axis from 0 past largest that
// has at most maxTicks ticks.
qint64 countStep(qint64 largest, int maxTicks)
{
    maxTicks = std::max(maxTicks, 2);
    for (qint64 power = 1;; power *= 10)
        for (const qint64 f : {1, 2, 5})
            if (largest / (f * power) + 2 <= maxTicks)
                return f * power;
}

// The most ticks a vertical count axis of this length can label in full: Qt Charts cuts a label
// to "..." once the axis length divided by the ticks is less than the label's height with its
// padding. Never more than 11, which is plenty to read a count from.
int ticksThatFit(qreal length, const QFont &font)
{
    const qreal perTick = QFontMetricsF(font).height() + 24;
    return std::clamp(static_cast<int>(length / perTick), 2, 11);
}

void setCountRange(QValueAxis *axis, int largest, int maxTicks)
{
    const qint64 step = countStep(largest, maxTicks);
    axis->setTickInterval(static_cast<qreal>(step));
    axis->setRange(0, static_cast<qreal>((largest / step + 1) * step));
}

// A count axis from 0 with whole-number ticks and room above the largest value for the bar labels.
QValueAxis *countAxis(int largest)
{
    auto *axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    setCountRange(axis, largest, 11);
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

    // The axes' labels are fitted to the room the charts get, on every resize.
    connect(m_barChart, &QChart::plotAreaChanged, this, [this] { fitAxes(); });

    m_dayChart = new QChart;
    m_dayChart->legend()->hide();
    m_dayChart->setAnimationOptions(QChart::NoAnimation);
    m_dayChart->setTitle(QStringLiteral("每日纸管分配次数"));
    replaceChart(m_ui->chvDailyAssignments, m_dayChart);
    m_ui->chvDailyAssignments->setRenderHint(QPainter::Antialiasing);
    connect(m_dayChart, &QChart::plotAreaChanged, this, [this] { fitAxes(); });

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

TUsageChartPage::~TUsageChartPage()
{
    // The charts go with the child widgets, after this object: they must not call back into it.
    m_barChart->disconnect(this);
    m_dayChart->disconnect(this);
}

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
    m_codeAxis = nullptr;
    m_barCountAxis = nullptr;
    clearChart(m_barChart);
    m_barChart->setTitle(QStringLiteral("纸管分配次数 %1 至 %2（共 %3 次）")
                             .arg(m_ui->edDateFrom->date().toString(QStringLiteral("yyyy-MM-dd")),
                                  m_ui->edDateTo->date().toString(QStringLiteral("yyyy-MM-dd")))
                             .arg(m_total));
    auto *set = new QBarSet(QStringLiteral("分配次数"));
    QStringList codes;
    m_barLargest = 0;
    // One column per code, the busiest on the left.
    for (const TTubeUsageCount &c : std::as_const(m_counts)) {
        *set << c.count;
        codes << c.code;
        m_barLargest = std::max(m_barLargest, c.count);
    }
    set->setLabelColor(Qt::black);
    connect(set, &QBarSet::hovered, this, &TUsageChartPage::barHovered);
    auto *series = new QBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    m_barChart->addSeries(series);

    m_codeAxis = new QBarCategoryAxis;
    m_codeAxis->append(codes);
    m_barChart->addAxis(m_codeAxis, Qt::AlignBottom);
    series->attachAxis(m_codeAxis);
    m_barCountAxis = countAxis(m_barLargest);
    m_barChart->addAxis(m_barCountAxis, Qt::AlignLeft);
    series->attachAxis(m_barCountAxis);
    fitAxes();
}

void TUsageChartPage::showDays(const QDate &from, const QDate &to)
{
    m_dayCountAxis = nullptr;
    clearChart(m_dayChart);
    auto *series = new QLineSeries;
    m_dayLargest = 0;
    for (const TDailyAssignments &d : std::as_const(m_days)) {
        series->append(static_cast<qreal>(QDateTime(d.day, QTime(0, 0)).toMSecsSinceEpoch()), d.count);
        m_dayLargest = std::max(m_dayLargest, d.count);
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
    m_dayCountAxis = countAxis(m_dayLargest);
    m_dayChart->addAxis(m_dayCountAxis, Qt::AlignLeft);
    series->attachAxis(m_dayCountAxis);
    fitAxes();
}

void TUsageChartPage::fitAxes()
{
    // Only what changed is set again: each change lays the chart out anew and reports a new plot
    // area, which comes back here.
    const auto fitCounts = [](QChart *chart, QValueAxis *axis, int largest) {
        if (!axis || chart->plotArea().height() <= 0)
            return;
        const qint64 step = countStep(largest, ticksThatFit(chart->plotArea().height(), axis->labelsFont()));
        if (axis->tickInterval() != static_cast<qreal>(step))
            setCountRange(axis, largest, ticksThatFit(chart->plotArea().height(), axis->labelsFont()));
    };
    fitCounts(m_barChart, m_barCountAxis, m_barLargest);
    fitCounts(m_dayChart, m_dayCountAxis, m_dayLargest);

    // Codes stand upright under their columns when a column is too narrow for the longest of them.
    if (m_codeAxis && m_barChart->plotArea().width() > 0) {
        const QStringList codes = m_codeAxis->categories();
        const QFontMetricsF metrics(m_codeAxis->labelsFont());
        qreal widest = 0;
        for (const QString &code : codes)
            widest = std::max(widest, metrics.horizontalAdvance(code));
        const qreal column = m_barChart->plotArea().width() / static_cast<qreal>(codes.size() + 1);
        const int angle = widest + 24 <= column ? 0 : -90;
        if (m_codeAxis->labelsAngle() != angle)
            m_codeAxis->setLabelsAngle(angle);
    }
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
        QToolTip::showText(QCursor::pos(), barToolTip(index), m_ui->chvTubeUsage);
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
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    TWaitCursor wait;
    saveImage(path);
}
