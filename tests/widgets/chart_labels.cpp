/*
 * Checks the text labels a chart reports for itself against the widget's rectangle, against each
 * other and against the category list, and returns one readable line per fault.
 */
#include "tests/widgets/chart_labels.h"

#include "widgets/count_chart.h"

namespace {

QString describe(const TCountChart::Label &label)
{
    const QRectF &r = label.rect;
    return QStringLiteral("\"%1\" at (%2, %3 %4×%5)")
        .arg(label.text)
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

} // namespace

QStringList misplacedChartLabels(const TCountChart &chart)
{
    QStringList faults;
    const QList<TCountChart::Label> labels = chart.labels();
    const QRectF inside = QRectF(chart.rect());
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (!inside.contains(labels[i].rect))
            faults << describe(labels[i]) + QStringLiteral(": outside the chart");
        // Starting at i + 1 compares each pair once and no label with itself: three labels give
        // 0-1, 0-2 and 1-2. Rectangles that merely share an edge do not intersect.
        for (qsizetype j = i + 1; j < labels.size(); ++j)
            if (labels[i].rect.intersects(labels[j].rect))
                faults << describe(labels[i]) + QStringLiteral(": overlaps ") + describe(labels[j]);
    }
    return faults;
}

QStringList cutCategoryLabels(const TCountChart &chart)
{
    QStringList cut;
    // The label's index picks its category; value() gives an empty text for an index out of range.
    for (const TCountChart::Label &label : chart.labels())
        if (label.role == TCountChart::Label::Role::Category && label.text != chart.categories().value(label.index))
            cut << QStringLiteral("%1 for %2").arg(label.text, chart.categories().value(label.index));
    return cut;
}
