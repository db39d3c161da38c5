#include "model/tube_catalogue.h"

#include "database/sql_query.h"

TTubeCatalogue::TTubeCatalogue(TSqlConnection *connection, TSqlTransaction *transaction, QObject *parent)
    : QObject(parent), m_qryPaperTube(new TSqlQuery(this))
{
    m_qryPaperTube->setObjectName(QStringLiteral("qryPaperTube"));
    m_qryPaperTube->setConnection(connection);
    m_qryPaperTube->setTransaction(transaction);
    m_qryPaperTube->setApplyUpdatesOnPost(true);
    m_qryPaperTube->setUpdateTable(QStringLiteral("yt_paper_tube"), QStringLiteral("pt_id"));
    m_qryPaperTube->setSQL(QStringLiteral("select * from yt_paper_tube order by pt_code"));
}

void TTubeCatalogue::fillPTCodeList(QStringList &list) const
{
    list.clear();
    walkRows([&] { list << m_qryPaperTube->fieldValue(QStringLiteral("pt_code")).toString(); });
}

QList<TTubeKind> TTubeCatalogue::tubeKinds() const
{
    QList<TTubeKind> kinds;
    walkRows([&] {
        const TSqlQuery *q = m_qryPaperTube;
        kinds.append({q->fieldValue(QStringLiteral("pt_code")).toString(),
                      q->fieldValue(QStringLiteral("pt_spec")).toString(),
                      q->fieldValue(QStringLiteral("pt_weight")).toInt()});
    });
    return kinds;
}

void TTubeCatalogue::walkRows(const std::function<void()> &visit) const
{
    TSqlQuery *q = m_qryPaperTube;
    if (!q->active())
        return;
    const TSqlQuery::TBookmark mark = q->bookmark();
    q->disableControls();
    try {
        q->first();
        while (!q->eof() && !q->isEmpty()) {
            visit();
            q->next();
        }
    } catch (...) {
        q->gotoBookmark(mark);
        q->enableControls();
        throw;
    }
    // Back to the remembered row before the controls resume, so they see one change only.
    q->gotoBookmark(mark);
    q->enableControls();
}

bool TTubeCatalogue::locateTube(const QString &code, int *weight) const
{
    if (!m_qryPaperTube->locate(QStringLiteral("pt_code"), code))
        return false;
    if (weight)
        *weight = m_qryPaperTube->fieldValue(QStringLiteral("pt_weight")).toInt();
    return true;
}
