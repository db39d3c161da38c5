#pragma once

#include <QDate>
#include <QList>
#include <QString>

class TSqlConnection;
class TSqlTransaction;

// Tube usage counted by the server for the usage chart (no widgets).

struct TTubeUsageCount
{
    QString code;
    int count = 0;
    bool operator==(const TTubeUsageCount &) const = default;
};

struct TDailyAssignments
{
    QDate day;
    int count = 0;
    bool operator==(const TDailyAssignments &) const = default;
};

// The statements, with the bound parameters :date_from and :date_to (both days included).
// Assignments per tube code, busiest first: S and Z tubes are counted, a double-covered batch once
// per code; "/" (no tube) and empty colours are no code.
QString tubeUsageCountsSql();
// Assignments (usage rows) per day, oldest first; days without one are not listed.
QString dailyAssignmentsSql();

// Run the statements on connection in transaction and commit it after the read, like the other
// views of the connection. Throw EDatabaseError.
QList<TTubeUsageCount> loadTubeUsageCounts(TSqlConnection *connection, TSqlTransaction *transaction, const QDate &from,
                                           const QDate &to);
QList<TDailyAssignments> loadDailyAssignments(TSqlConnection *connection, TSqlTransaction *transaction,
                                              const QDate &from, const QDate &to);

// The caption of the bar that gathers every code after the busiest ones.
QString otherTubesCaption();
// The first keep counts as they are, then one "其他" with the sum of the rest (none when nothing is
// left over). counts must come busiest first.
QList<TTubeUsageCount> keepBusiest(const QList<TTubeUsageCount> &counts, int keep = 20);
// Every day from from to to, with 0 for the days that have no assignment.
QList<TDailyAssignments> everyDay(const QList<TDailyAssignments> &days, const QDate &from, const QDate &to);
