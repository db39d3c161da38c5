#pragma once

#include <QList>

class TSqlConnection;
class TSqlTransaction;

// Writes left_deviation and right_deviation of the tube kinds with these pt_id in one transaction:
// all rows or, when the server refuses one, none (rolled back, the server's EDatabaseError goes on
// to the caller). Throws EAppError before writing anything when lower > upper or a value does not
// fit the columns (signed 16-bit).
void applyDeviationByHeight(TSqlConnection *connection, TSqlTransaction *transaction, const QList<qlonglong> &ids,
                            int lower, int upper);
