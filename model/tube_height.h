#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class TSqlQuery;

// The height of a tube kind, read from its specification: the number after "×" (or "x", "X", "*")
// at the end, e.g. "Φ54×170" gives 170. Nothing when the specification ends otherwise.
std::optional<int> tubeHeight(const QString &spec);

// The catalogue rows by tube height, ascending: each height with the pt_id of its rows in catalogue
// order. Rows without a readable height are left out; the current row is not moved.
QMap<int, QList<qlonglong>> tubesByHeight(const TSqlQuery *qryPaperTube);
