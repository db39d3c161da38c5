#pragma once

#include <QString>
#include <QStringList>

// The privilege names of this program, in display order.
void FillPrivilegeList(QStringList &list);
// Replaces all rows of moduleName in yt_sys_priv by one row per name, all or nothing.
void RegisterPrivileges(const QString &moduleName, const QStringList &names);
