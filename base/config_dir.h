#pragma once

#include <QString>

// The per-user configuration directory: the platform's local application-data folder, then the
// vendor name, then the application title, with a trailing separator. It holds the settings file,
// the client library and the log.
namespace ConfigDir {

QString path();
// Creates the directory with all missing levels, private to the user (it holds passwords); throws
// EAppError naming the folder on failure.
QString ensure();

// Tests only: a folder that stands in for the platform's local application-data folder, so that each
// case has a configuration folder of its own on every system (Windows takes LocalAppData from the
// shell, not from a variable a test could set); empty restores the platform's. The program never
// calls it.
void setDataHomeForTests(const QString &folder);

} // namespace ConfigDir
