#pragma once

#include "model/usage_counts.h"

#include <QDate>
#include <QList>
#include <QString>

// What the usage chart makes of the counts the server gave (no widgets).

// The caption of the bar that gathers every code after the busiest ones.
QString otherTubesCaption();
// The first keep counts as they are, then one "其他" with the sum of the rest (none when nothing is
// left over). counts must come busiest first.
QList<TTubeUsageCount> keepBusiest(const QList<TTubeUsageCount> &counts, int keep = 20);
// Every day from from to to, with 0 for the days that have no assignment.
QList<TDailyAssignments> everyDay(const QList<TDailyAssignments> &days, const QDate &from, const QDate &to);
