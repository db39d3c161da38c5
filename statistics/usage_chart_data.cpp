/*
 * Shapes counts for the charts: folds the tail into one entry and fills missing days.
 */
#include "statistics/usage_chart_data.h"

#include <QHash>

QString otherTubesCaption() { return QStringLiteral("其他"); }

QList<TTubeUsageCount> keepBusiest(const QList<TTubeUsageCount> &counts, int keep)
{
    if (counts.size() <= keep)
        return counts;
    // With keep 2, counts 9, 5, 3, 1 become 9, 5 and a last entry of 4.
    QList<TTubeUsageCount> kept = counts.first(keep);
    int rest = 0;
    for (qsizetype i = keep; i < counts.size(); ++i)
        rest += counts[i].count;
    kept.append({otherTubesCaption(), rest});
    return kept;
}

QList<TDailyAssignments> everyDay(const QList<TDailyAssignments> &days, const QDate &from, const QDate &to)
{
    QHash<QDate, int> byDay;
    for (const TDailyAssignments &d : days)
        byDay.insert(d.day, d.count);
    QList<TDailyAssignments> all;
    // An invalid from, or one after to, gives an empty list.
    for (QDate day = from; day.isValid() && day <= to; day = day.addDays(1))
        all.append({day, byDay.value(day)});
    return all;
}
