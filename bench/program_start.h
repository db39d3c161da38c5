#pragma once

class QTemporaryDir;

// What a benchmark that drives the program's own windows sets up before its QApplication, as the
// program's start does: the offscreen platform unless QT_QPA_PLATFORM names another, the default
// error report and the waiting that keeps the windows painting, and, when given, the program's
// configuration folder (client library, log) in a temporary folder of the benchmark's own.
void prepareProgramStart(const QTemporaryDir *configHome = nullptr);
