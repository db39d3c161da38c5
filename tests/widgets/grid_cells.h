#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;
class TDBGrid;

// The cells in the given columns of a data-aware grid whose text does not fit the column: the
// grid's style would draw them cut to "2026-10-…". Each as "title, row n: text (needs w px, has v)";
// empty when every text is whole.
QStringList cutCells(const TDBGrid *grid, const QList<int> &columns);

// The font families a test of cut cells runs in, as rows of a column "family": the system's (empty),
// a Chinese one and one with wide digits.
void addFontFamilyRows();
// Gives the window the family (the system's when empty) at its own size.
void useFontFamily(QWidget *window, const QString &family);
