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
    // A failed open rolls back the transaction it started itself.
    dataSet->open();
}
