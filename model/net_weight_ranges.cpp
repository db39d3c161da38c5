#include "model/net_weight_ranges.h"

#include "model/decimal_integer.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The cell texts are converted to integers later, so only ASCII digits may be taken as bounds;
// [0-9] keeps that true whatever pattern options this expression is given.
const QRegularExpression &rangePattern()
{
    static const QRegularExpression pattern(QStringLiteral("([0-9]+)(?:\\s*[/-]\\s*)([0-9]+)"));
    return pattern;
}

double cellNumber(const QString &text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

// Empty rows below the first data row go; the first row stays whatever it holds.
void removeEmptyRows(TNetWeightRows &rows)
{
    for (qsizetype i = rows.size() - 1; i >= 1; --i)
        if (rows.at(i).isEmpty())
            rows.removeAt(i);
}

} // namespace

TNetWeightRows parseNetWeightRanges(const QString &text)
{
    TNetWeightRows rows;
    auto matches = rangePattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        rows.append({m.captured(1), m.captured(2)});
    }
    return rows;
}

int compareNetWeightCells(const QString &a, const QString &b)
{
    const double x = cellNumber(a);
    const double y = cellNumber(b);
    if (!std::isnan(x) && !std::isnan(y))
        return x < y ? -1 : (x > y ? 1 : 0);
    const QByteArray ua = a.toUtf8();
    const QByteArray ub = b.toUtf8();
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

std::variant<QString, TNetWeightError> netWeightRangesText(TNetWeightRows &rows)
{
    if (rows.isEmpty() || rows.first().isEmpty())
        return QString();

    removeEmptyRows(rows);
    // Merge sort: stays well-defined even if mixed numeric and text cells do not order consistently.
    std::stable_sort(rows.begin(), rows.end(), [](const TNetWeightRow &a, const TNetWeightRow &b) {
        return compareNetWeightCells(a.lower, b.lower) < 0;
    });

    QString result;
    qint64 previousUpper = -1;
    for (int i = 0; i < rows.size(); ++i) {
        const std::optional<int> lower = parseDecimalInteger(rows.at(i).lower);
        if (!lower)
            return TNetWeightError{i, 0, QStringLiteral("输入错误")};
        const std::optional<int> upper = parseDecimalInteger(rows.at(i).upper);
        if (!upper)
            return TNetWeightError{i, 1, QStringLiteral("输入错误")};
        if (*lower >= *upper)
            return TNetWeightError{i, 1, QStringLiteral("克重上限必须大于克重下限")};
        if (previousUpper >= *lower)
            return TNetWeightError{i, 0, QStringLiteral("克重区间有重叠")};
        if (!result.isEmpty())
            result += u',';
        result += QStringLiteral("%1-%2").arg(*lower).arg(*upper);
        previousUpper = *upper;
    }
    return result;
}

QString netWRangeHintText()
{
    return QStringLiteral(" 提示：\n"
                          " 1. 最后一行不为空时，选中最后一行的任意单元格，按↓键增加一行\n"
                          " 2. 保存工艺单前自动删除空白行，然后按克重下限从小到大排序 \n"
                          " 3. 同一行上限必须大于下限，不同行克重范围不能有重叠 ");
}
