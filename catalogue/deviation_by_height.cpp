/*
 * Checks both limits, then runs one UPDATE per id within a single transaction scope. The checks
 * come before the commit of earlier work, so a refused value or an empty list leaves the caller's
 * transaction as it was.
 */
#include "catalogue/deviation_by_height.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"
#include "database/transaction_scope.h"

#include <QCoreApplication>

#include <limits>

void applyDeviationByHeight(TSqlConnection *connection, TSqlTransaction *transaction, const QList<qlonglong> &ids,
                            int lower, int upper)
{
    constexpr int lowest = std::numeric_limits<qint16>::min();
    constexpr int highest = std::numeric_limits<qint16>::max();
    // The bounds themselves are allowed: 32767 passes, 32768 throws.
    if (lower < lowest || lower > highest || upper < lowest || upper > highest)
        throw EAppError(
            QCoreApplication::translate("TCataloguePage", "克重偏差须在 %1 到 %2 之间").arg(lowest).arg(highest));
    if (lower > upper)
        throw EAppError(QCoreApplication::translate("TCataloguePage", "下偏差不能大于上偏差"));
    if (ids.isEmpty())
        return;

    // Whatever the shared transaction still holds was the catalogue's own work: close it first, so
    // the rollback below can only drop these updates.
    if (transaction->active())
        transaction->commit();
    TTransactionScope work(transaction);
    {
        TSqlQuery update;
        update.setConnection(connection);
        update.setTransaction(transaction);
        update.setSQL(QStringLiteral("UPDATE yt_paper_tube SET left_deviation=:left_deviation, "
                                     "right_deviation=:right_deviation WHERE pt_id=:pt_id"));
        // The limits are the same for each row, so they are bound once and the loop changes just
        // pt_id.
        update.setParam(QStringLiteral("left_deviation"), lower);
        update.setParam(QStringLiteral("right_deviation"), upper);
        for (const qlonglong id : ids) {
            update.setParam(QStringLiteral("pt_id"), id);
            update.execSQL();
        }
    }
    // An exception from execSQL() skips this line, and leaving the scope uncommitted drops the
    // rows already updated.
    work.commit();
}
