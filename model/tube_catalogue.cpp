#include "model/tube_catalogue.h"

#include "model/tube_import.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"
#include "database/transaction_query.h"
#include "database/transaction_scope.h"

#include "base/app_error.h"
#include "base/text_utils.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <limits>

namespace {

void commitIfActive(TSqlQuery *dataSet)
{
    TSqlTransaction *transaction = dataSet->transaction();
    if (transaction && transaction->active())
        transaction->commit();
}

} // namespace

TTubeCatalogue::TTubeCatalogue(TSqlConnection *connection, TSqlTransaction *transaction, QObject *parent)
    : QObject(parent), m_qryPaperTube(new TSqlQuery(this))
{
    m_qryPaperTube->setObjectName(QStringLiteral("qryPaperTube"));
    m_qryPaperTube->setConnection(connection);
    m_qryPaperTube->setTransaction(transaction);
    m_qryPaperTube->setApplyUpdatesOnPost(true);
    m_qryPaperTube->setUpdateTable(QStringLiteral("yt_paper_tube"), QStringLiteral("pt_id"));
    m_qryPaperTube->setSQL(QStringLiteral("select * from yt_paper_tube order by pt_code"));
    // A posted or deleted row has been written by now (also when the server refused it, which the
    // query's update-error handler reported): the shared transaction ends with it.
    m_qryPaperTube->addHook(TSqlQuery::Event::AfterPost, this, commitIfActive);
    m_qryPaperTube->addHook(TSqlQuery::Event::AfterDelete, this, commitIfActive);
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

void TTubeCatalogue::applyDeviationByHeight(const QList<qlonglong> &ids, int lower, int upper)
{
    constexpr int lowest = std::numeric_limits<qint16>::min();
    constexpr int highest = std::numeric_limits<qint16>::max();
    if (lower < lowest || lower > highest || upper < lowest || upper > highest)
        throw EAppError(
            QCoreApplication::translate("TTubeCatalogue", "克重偏差须在 %1 到 %2 之间").arg(lowest).arg(highest));
    if (lower > upper)
        throw EAppError(QCoreApplication::translate("TTubeCatalogue", "下偏差不能大于上偏差"));
    if (ids.isEmpty())
        return;

    TSqlTransaction *transaction = m_qryPaperTube->transaction();
    // Whatever the shared transaction still holds was the catalogue's own work: close it first, so
    // the rollback below can only drop these updates.
    if (transaction->active())
        transaction->commit();
    TTransactionScope work(transaction);
    {
        TSqlQuery update;
        update.setConnection(m_qryPaperTube->connection());
        update.setTransaction(transaction);
        update.setSQL(QStringLiteral("UPDATE yt_paper_tube SET left_deviation=:left_deviation, "
                                     "right_deviation=:right_deviation WHERE pt_id=:pt_id"));
        update.setParam(QStringLiteral("left_deviation"), lower);
        update.setParam(QStringLiteral("right_deviation"), upper);
        for (const qlonglong id : ids) {
            update.setParam(QStringLiteral("pt_id"), id);
            update.execSQL();
        }
    }
    work.commit();
}

void TTubeCatalogue::importTubes(const QString &fileName, const std::function<void(int)> &progress)
{
    progress(0);
    // The bar goes back to 0 in every case.
    const auto resetProgress = qScopeGuard([&progress] { progress(0); });
    // A transaction of the import's own on the catalogue's connection.
    TTransactionQuery query(m_qryPaperTube->connection(), nullptr);
    // Existing codes are skipped like INSERT IGNORE does, but a value too long for its column is
    // refused by the server instead of being cut short silently.
    query.setSQL(QStringLiteral("INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES(:pt_code, :pt_spec) "
                                "ON DUPLICATE KEY UPDATE pt_id = pt_id"));
    const QStringList lines = LoadTubeLines(fileName);
    const qsizetype n = lines.size();
    // Each statement commits itself; a failed one is rolled back, the lines before it stay.
    TTransactionScope work(query.OwnTransaction(), false);
    for (qsizetype i = 0; i < n; ++i) {
        const QString line = trimBlanks(lines[i]);
        if (!line.isEmpty()) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.size() < 2 || parts[1].isEmpty())
                throw EAppError(
                    QCoreApplication::translate("TubeImport", "第 %1 行没有纸管颜色代码：%2").arg(i + 1).arg(lines[i]));
            query.setParam(QStringLiteral("pt_code"), parts[1]);
            query.setParam(QStringLiteral("pt_spec"), parts[0]);
            query.execSQL();
        }
        progress(int((i + 1) * 100 / n));
    }
    work.commit();
}
