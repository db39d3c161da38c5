#pragma once

#include <QString>
#include <QStringList>

class TSqlQuery;

// Every tube code of the catalogue query, in catalogue order; the list's previous content is
// dropped. The catalogue's current row is unchanged and its grid does not follow the walk.
void fillPTCodeList(TSqlQuery *qryPaperTube, QStringList &list);

// Makes the catalogue row whose pt_code equals code exactly the current row. Answers whether there
// is one, and its pt_weight in weight.
bool locateTube(TSqlQuery *qryPaperTube, const QString &code, int *weight = nullptr);
