#pragma once

#include <QJsonObject>
#include <QString>

// What a spreadsheet program shows of a saved workbook (see read_workbook.py): sheets, merges,
// widths, heights, page setup, every cell's type, value and style, and the rich-text runs.
// Throws std::runtime_error with the reader's message when the workbook cannot be read.
QJsonObject readWorkbook(const QString &path);
