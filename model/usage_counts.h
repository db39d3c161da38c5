#pragma once

#include <QDate>
#include <QList>
#include <QString>

class TSqlConnection;
class TSqlTransaction;

// Tube usage counted by the server over a period of the usage rows (yt_paper_tube_usage), for the
// usage chart.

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
