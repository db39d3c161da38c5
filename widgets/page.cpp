#include "widgets/page.h"

#include "widgets/wait_cursor.h"

#include "database/sql_query.h"

void OpenDataset(TSqlQuery *dataSet, bool reopen)
{
    if (reopen && dataSet->active())
        dataSet->close();
    if (dataSet->active())
        return;
    TWaitCursor wait;
    TSqlTransaction *transaction = dataSet->transaction();
    const bool startedHere = transaction && !transaction->active();
    try {
        dataSet->open();
    } catch (...) {
        // A failed read leaves no transaction behind on the shared connection: its snapshot would
        // hide every later change from the next read, and the keep-alive waits while it is open.
        if (startedHere && transaction->active()) {
            try {
                transaction->rollback();
            } catch (...) {
                // The connection is gone, and the transaction with it: the read's error counts.
            }
        }
        throw;
    }
}
