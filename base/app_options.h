#pragma once

#include <QString>
#include <QStringList>

// Command-line options: "-name", "--name" or "--name=value", names compared case-sensitively.
// The test is made anew on every call; nothing is cached.
namespace AppOptions {

bool hasOption(const QStringList &arguments, const QString &name);

// The arguments of this process (set once by main before anything else runs).
void setProcessArguments(const QStringList &arguments);
QStringList processArguments();

bool isAdminMode();  // option "admin"
bool isUpgradeRun(); // option "upgrade"

} // namespace AppOptions
