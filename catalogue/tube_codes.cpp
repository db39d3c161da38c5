/*
 * Both functions work by moving the current row of the caller's catalogue query: the walk puts the
 * row back, while a successful search leaves it on the match.
 */
#include "catalogue/tube_codes.h"

#include "database/sql_query.h"

void fillPTCodeList(TSqlQuery *qryPaperTube, QStringList &list)
{
    list.clear();
    // The list is already cleared here, so a closed query yields an empty list.
    if (!qryPaperTube->active())
        return;
    const TSqlQuery::TBookmark mark = qryPaperTube->bookmark();
    qryPaperTube->disableControls();
    try {
        qryPaperTube->first();
        while (!qryPaperTube->eof() && !qryPaperTube->isEmpty()) {
            list << qryPaperTube->fieldValue(QStringLiteral("pt_code")).toString();
            qryPaperTube->next();
        }
    } catch (...) {
        // A failed read must also restore the row and re-enable the controls before the error goes
        // on.
        qryPaperTube->gotoBookmark(mark);
        qryPaperTube->enableControls();
        throw;
    }
    // Back to the remembered row before the controls resume, so they see one change only.
    qryPaperTube->gotoBookmark(mark);
    qryPaperTube->enableControls();
}

bool locateTube(TSqlQuery *qryPaperTube, const QString &code, int *weight)
{
    // Without a match, weight keeps the caller's value.
    if (!qryPaperTube->locate(QStringLiteral("pt_code"), code))
        return false;
    if (weight)
        *weight = qryPaperTube->fieldValue(QStringLiteral("pt_weight")).toInt();
    return true;
}
