#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Reads a tube list file: UTF-8, or UTF-8/UTF-16 as its byte-order mark says; lines end with CR, LF
// or both. Throws EAppError when the file cannot be read.
QStringList LoadTubeLines(const QString &fileName);

// Imports tube kinds (specification TAB colour code per line) into yt_paper_tube, each line committed
// on its own; a code that exists already is left as it is. Reports (i + 1) * 100 / n after each line
// and 0 at the end. Stops with an error at a line without a colour code, or at a line the server
// refuses; the lines before it stay imported.
void ImportPaperTubes(const QString &fileName, const std::function<void(int)> &progress);
