#include "widgets/dataset_handlers.h"

#include "widgets/dialogs.h"
#include "widgets/page.h"

#include "erp/error_sentences.h"

#include "database/sql_query.h"

#include <QSqlField>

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

namespace {

// What the data set knows of the fields a server error names: their captions and limits, and
// which field of the refused row holds a value reported as a duplicate.
TErrorContext contextOf(const TSqlQuery *dataSet)
{
    TErrorContext context;
    context.field = [dataSet](const QString &column) {
        const int index = dataSet->fieldIndex(column);
        if (index < 0)
            return TFieldFacts{};
        const TSqlConnection *connection = dataSet->connection();
        return fieldFacts(dataSet->fields().field(index), dataSet->fieldLabel(column),
                          connection ? connection->params().charset : QString());
    };
    context.columnHolding = [dataSet](const QString &value) {
        QString found;
        for (const QString &name : dataSet->fieldNames()) {
            const QVariant v = dataSet->fieldValue(name);
            if (v.isNull() || v.toString() != value)
                continue;
            if (dataSet->fieldLabel(name) != name)
                return name; // a field with a caption is one the user typed
            if (found.isEmpty())
                found = name;
        }
        return found;
    };
    return context;
}

} // namespace

void DatasetUpdateError(TPage *page, TSqlQuery *dataSet, const EDatabaseError &error)
{
    const QString refused = QStringLiteral("%1更新服务器上的数据时遇到错误[%2]: %3")
                                .arg(dataSet->objectName())
                                .arg(error.errorCode())
                                .arg(error.message());
    const QString sentence = errorSentence(error.errorCode(), error.message(), error.server(), contextOf(dataSet));
    Dialogs().message(sentence.isEmpty() ? refused : sentence + u'\n' + refused);
    // The refused change is not retried: the page is re-read from the server.
    emit page->refreshPageRequested();
}
