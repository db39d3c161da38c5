#pragma once

#include <QString>
#include <QStringList>

// The columns of the two usage views as their statements name them; the grids and the exports
// address them by these names.
namespace UsageField {
inline const QString BatchNum = QStringLiteral("批号");
inline const QString ApplyDate = QStringLiteral("启用日期");
inline const QString Covering = QStringLiteral("单/双包");
inline const QString SColor = QStringLiteral("S捻纸管颜色");
inline const QString SWeight = QStringLiteral("S捻纸管克重");
inline const QString ZColor = QStringLiteral("Z捻纸管颜色");
inline const QString ZWeight = QStringLiteral("Z捻纸管克重");
inline const QString RecTime = QStringLiteral("录入时间");
} // namespace UsageField

// The statements of the two usage views, line by line, and the fields each export writes into the
// workbook's columns B onwards.
QStringList CurrentUsageSql();
QStringList TechHistorySql();
// The usage history of one tube kind (the catalogue page's second grid), line by line: its one
// parameter :pt_code is the kind's code. Columns 启用日期, 批号*捻向 (the batch number followed by
// "*无捻" for a double-covered batch, else "*S捻" or "*Z捻" for the twist that uses the tube) and
// 纸管克重, in ascending date order; rows alike in all three are listed once.
QStringList TubeHistorySql();
QStringList CurrentUsageExportFields();
// 录入时间 is shown in the history grid but not exported.
QStringList TechHistoryExportFields();
