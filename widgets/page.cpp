#include "widgets/page.h"

#include "database/sql_query.h"
#include "widgets/wait_cursor.h"

void OpenDataset(TSqlQuery *dataSet, bool reopen)
{
    if (reopen && dataSet->active())
        dataSet->close();
    if (dataSet->active())
        return;
    TWaitCursor wait;
    dataSet->open();
}
