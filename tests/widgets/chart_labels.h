#pragma once

#include <QStringList>

class TCountChart;

// What is wrong with the texts of chart as it is laid out at its size: a text that leaves the chart
// or overlaps another, each as "text at (x, y w×h): fault"; empty when every text is in the clear.
QStringList misplacedChartLabels(const TCountChart &chart);

// The category labels of chart that do not show their category in full (elided), as "label for category".
QStringList cutCategoryLabels(const TCountChart &chart);
