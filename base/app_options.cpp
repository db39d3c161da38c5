/*
 * Answers option queries by scanning the argument list afresh, so a later setProcessArguments
 * changes the next answer.
 */
#include "base/app_options.h"

#include <QCoreApplication>

namespace AppOptions {

namespace {
QStringList &storedArguments()
{
    static QStringList arguments;
    return arguments;
}
} // namespace

bool hasOption(const QStringList &arguments, const QString &name)
{
    if (name.isEmpty())
        return false;
    const QString single = QLatin1Char('-') + name;
    const QString dbl = QStringLiteral("--") + name;
    // The first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // For "admin", the arguments -admin, --admin and --admin=0 all match, as the value is not
        // looked at; -admin=1 does not.
        if (arg == single || arg == dbl || arg.startsWith(dbl + QLatin1Char('=')))
            return true;
    }
    return false;
}

void setProcessArguments(const QStringList &arguments) { storedArguments() = arguments; }

QStringList processArguments()
{
    // An empty stored list counts as not set; without an application object to ask instead,
    // options read as absent.
    if (!storedArguments().isEmpty())
        return storedArguments();
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    return {};
}

bool isAdminMode() { return hasOption(processArguments(), QStringLiteral("admin")); }
bool isUpgradeRun() { return hasOption(processArguments(), QStringLiteral("upgrade")); }

} // namespace AppOptions
