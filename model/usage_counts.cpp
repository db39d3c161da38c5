/*
 * Counts paper tube usage on the server for a span of days and returns it as lists. Each loader
 * passes its statement and a small callback to readPeriod, which binds the dates, walks the rows
 * and ends the transaction. The two sides meet by position: a statement must select its key first
 * and the count second, since the rows are read by column index.
 */
#include "model/usage_counts.h"

#include "database/sql_query.h"

QString tubeUsageCountsSql()
{
    // UNION ALL keeps one line per use; a plain UNION would merge equal codes before they are
    // counted. A single-covered row with the same code on both sides adds 2 to it, a
    // double-covered one adds 1. The null-safe comparison keeps a double-covered Z code whose S
    // code is NULL, where a plain = would yield NULL and drop the line.
    return QStringList{
        QStringLiteral("SELECT X.pt_code, COUNT(*) AS assignments"),
        QStringLiteral("FROM ("),
        QStringLiteral("  SELECT T.pt_code_s AS pt_code FROM yt_paper_tube_usage T"),
        QStringLiteral("  WHERE T.apply_date BETWEEN :date_from AND :date_to AND T.pt_code_s NOT IN ('', '/')"),
        QStringLiteral("  UNION ALL"),
        QStringLiteral("  SELECT T.pt_code_z FROM yt_paper_tube_usage T"),
        QStringLiteral("  WHERE T.apply_date BETWEEN :date_from AND :date_to AND T.pt_code_z NOT IN ('', '/')"),
        QStringLiteral("    AND NOT (T.double_covered = 1 AND T.pt_code_z <=> T.pt_code_s)"),
        QStringLiteral(") X"),
        QStringLiteral("GROUP BY X.pt_code"),
        QStringLiteral("ORDER BY assignments DESC, X.pt_code"),
    }
        .join(QLatin1Char('\n'));
}

QString dailyAssignmentsSql()
{
    return QStringList{
        QStringLiteral("SELECT T.apply_date, COUNT(*) AS assignments"),
        QStringLiteral("FROM yt_paper_tube_usage T"),
        QStringLiteral("WHERE T.apply_date BETWEEN :date_from AND :date_to"),
        QStringLiteral("GROUP BY T.apply_date"),
        QStringLiteral("ORDER BY T.apply_date"),
    }
        .join(QLatin1Char('\n'));
}

namespace {

// Opens sql for the period, hands every row to take and commits the transaction after the read.
template <class F>
void readPeriod(TSqlConnection *connection, TSqlTransaction *transaction, const QString &sql, const QDate &from,
                const QDate &to, F take)
{
    TSqlQuery query;
    query.setConnection(connection);
    query.setTransaction(transaction);
    query.setSQL(sql);
    query.setParam(QStringLiteral("date_from"), from);
    query.setParam(QStringLiteral("date_to"), to);
    // A failed read rolls back the transaction it started itself.
    query.open();
    // Column 0 is passed on as a QVariant because it is a code in one statement and a day in the
    // other.
    for (int row = 0; row < query.recordCount(); ++row)
        take(query.value(row, 0), query.value(row, 1).toInt());
    query.close();
    // The connection's views leave no transaction open behind them.
    if (transaction && transaction->active())
        transaction->commit();
}

} // namespace

QList<TTubeUsageCount> loadTubeUsageCounts(TSqlConnection *connection, TSqlTransaction *transaction, const QDate &from,
                                           const QDate &to)
{
    QList<TTubeUsageCount> counts;
    readPeriod(connection, transaction, tubeUsageCountsSql(), from, to, [&](const QVariant &code, int n) {
        counts.append({code.toString(), n});
    });
    return counts;
}

QList<TDailyAssignments> loadDailyAssignments(TSqlConnection *connection, TSqlTransaction *transaction,
                                              const QDate &from, const QDate &to)
{
    QList<TDailyAssignments> days;
    readPeriod(connection, transaction, dailyAssignmentsSql(), from, to, [&](const QVariant &day, int n) {
        days.append({day.toDate(), n});
    });
    return days;
}
