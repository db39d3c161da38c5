#pragma once

#include <QList>
#include <QStringList>

class TDBGrid;

// The cells in the given columns of a data-aware grid whose text does not fit the column: the
// grid's style would draw them cut to "2026-10-…". Each as "title, row n: text (needs w px, has v)";
// empty when every text is whole.
QStringList cutCells(const TDBGrid *grid, const QList<int> &columns);
