// The statements of TCyTechInfo run on the ERP: the sheet lookup, the batch lists and the usage row.
#include "model/cy_tech_info.h"

#include "erp/erpdb.h"

#include "database/sql_query.h"
#include "database/transaction_scope.h"

#include <memory>

namespace {

// The first column of every row of a statement without parameters, in the order returned. The
// list is emptied first, so a failed statement leaves it empty.
void loadFirstColumn(const QString &sql, QStringList &list)
{
    list.clear();
    TErpDB db;
    TSqlQuery *query = db.NewQuery();
    query->setSQL(sql);
    query->open();
    for (int row = 0; row < query->recordCount(); ++row)
        list << query->value(row, 0).toString();
}

std::optional<QSqlRecord> fetchSheet(TErpDB &db, const QString &batchNum)
{
    const std::unique_ptr<TSqlQuery> query(db.NewQuery());
    // One statement that changes nothing: it runs on its own (autocommit), so every read on a
    // connection kept for many sheets sees what was committed before it.
    query->setTransaction(nullptr);
    query->setSQL(TCyTechInfo::recordQueryText());
    query->setParam(QStringLiteral("batch_num"), batchNum);
    query->open();
    if (query->isEmpty())
        return std::nullopt;
    // fields() describes the columns; the values are those of the first row.
    QSqlRecord record = query->fields();
    for (int column = 0; column < record.count(); ++column)
        record.setValue(column, query->value(0, column));
    return record;
}

std::optional<QSqlRecord> fetchSheet(const QString &batchNum)
{
    TErpDB db;
    return fetchSheet(db, batchNum);
}

} // namespace

bool TCyTechInfo::LoadByCyNo(const QString &cyNo)
{
    return loadByCyNoWith(cyNo, [](const QString &batchNum) { return fetchSheet(batchNum); });
}

bool TCyTechInfo::ReadByCyNo(TErpDB &db, const QString &cyNo) { return takeRecord(fetchSheet(db, cyNo)); }

void TCyTechInfo::LoadLatestPlanCyNos(QStringList &list) { loadFirstColumn(latestPlanCyNosSql(), list); }

void TCyTechInfo::LoadTodayPlanCyNos(QStringList &list) { loadFirstColumn(todayPlanCyNosSql(), list); }

void TCyTechInfo::LoadTomorrowPlanCyNos(QStringList &list) { loadFirstColumn(tomorrowPlanCyNosSql(), list); }

void TCyTechInfo::LoadAllCyNos(QStringList &list) { loadFirstColumn(allCyNosSql(), list); }

void TCyTechInfo::SaveTubeUsage() const
{
    TErpDB db;
    SaveTubeUsage(db);
}

void TCyTechInfo::SaveTubeUsage(TErpDB &db) const { SaveTubeUsage(db, tubeUsageParams()); }

void TCyTechInfo::SaveTubeUsage(TErpDB &db, const QVariantMap &params)
{
    const std::unique_ptr<TSqlQuery> query(db.NewQuery());
    TTransactionScope work(db.Transaction(), false); // the statement starts it
    query->setSQL(tubeUsageStatementText());
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        query->setParam(it.key().mid(1), it.value()); // the keys carry the placeholder's colon
    query->execSQL();
    work.commit();
}
