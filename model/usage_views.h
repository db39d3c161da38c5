#pragma once

#include <QStringList>

// The statements of the two usage views, line by line, and the fields each export writes into the
// workbook's columns B onwards.
QStringList CurrentUsageSql();
QStringList TechHistorySql();
QStringList CurrentUsageExportFields();
// 录入时间 is shown in the history grid but not exported.
QStringList TechHistoryExportFields();
