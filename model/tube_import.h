#pragma once

#include <QString>
#include <QStringList>

// Reads the tube list file of an import (TTubeCatalogue::importTubes): UTF-8, or UTF-8/UTF-16 as
// its byte-order mark says; lines end with CR, LF or both. Throws EAppError when the file cannot be
// read, and one naming the first line at fault when a line is not text of that encoding.
QStringList LoadTubeLines(const QString &fileName);
