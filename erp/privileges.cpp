/*
 * Supplies the program's fixed privilege names and stores a module's names in the ERP database
 * through a connection that lives for one call.
 */
#include "erp/privileges.h"

#include "erp/erpdb.h"

#include "database/sql_query.h"
#include "database/transaction_scope.h"

void FillPrivilegeList(QStringList &list)
{
    // Appends without clearing, so entries already in the list stay ahead of these.
    list << QStringLiteral("修改纸管信息") << QStringLiteral("修改工艺单使用的纸管")
         << QStringLiteral("修改倒筒批号和相应的纸管信息") << QStringLiteral("修改工艺批号和包装批号的对应关系");
}

void RegisterPrivileges(const QString &moduleName, const QStringList &names)
{
    TErpDB db;
    TSqlQuery *query = db.NewQuery();
    TTransactionScope work(db.Transaction());
    query->setSQL(QStringLiteral("DELETE FROM yt_sys_priv WHERE module_name = :module_name"));
    query->setParam(QStringLiteral("module_name"), moduleName);
    query->execSQL();
    // With no names, only the delete is committed, leaving the module without rows.
    if (!names.isEmpty()) {
        query->setSQL(QStringLiteral("INSERT INTO yt_sys_priv(module_name, disp_ord, priv_name, full_priv_name) "
                                     "VALUES(:module_name, :disp_ord, :priv_name , :full_priv_name)"));
        query->setParam(QStringLiteral("module_name"), moduleName);
        // The position becomes disp_ord, counted from 0: for module M, a second name N is stored
        // with 1 and M.N.
        for (int i = 0; i < names.size(); ++i) {
            query->setParam(QStringLiteral("disp_ord"), i);
            query->setParam(QStringLiteral("priv_name"), names[i]);
            query->setParam(QStringLiteral("full_priv_name"), moduleName + QLatin1Char('.') + names[i]);
            query->execSQL();
        }
    }
    work.commit();
}
