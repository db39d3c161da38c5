#include "widgets/dataset_handlers.h"

#include "database/sql_query.h"
#include "widgets/dialogs.h"
#include "widgets/page.h"

void commitQuery(TSqlQuery *dataSet)
{
    TSqlTransaction *transaction = dataSet->transaction();
    if (transaction && transaction->active())
        transaction->commit();
}

void informReopenIfEmpty(TPage *page, TSqlQuery *dataSet)
{
    if (dataSet->isEmpty() && dataSet->state() != TSqlQuery::State::Insert)
        emit page->reopenDatasetRequested(dataSet);
}

void DatasetUpdateError(TPage *page, TSqlQuery *dataSet, const EDatabaseError &error)
{
    Dialogs().message(QStringLiteral("%1更新服务器上的数据时遇到错误[%2]: %3")
                          .arg(dataSet->objectName())
                          .arg(error.errorCode())
                          .arg(error.message()));
    // The refused change is not retried: the page is re-read from the server.
    emit page->refreshPageRequested();
}
