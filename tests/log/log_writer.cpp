// Test helper: another copy of the program as far as the log goes. Writes numbered lines
//   "<tag> <n> <filler>"   for n = 0 .. count - 1
// to the log file given, after a line on standard input says go, so that several writers overlap.
//   log_writer <path> <tag> <count> <filler length>
#include "log/app_logger.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5)
        return 2;
    const QString tag = args.at(2);
    const int count = args.at(3).toInt();
    const QString filler(args.at(4).toInt(), QLatin1Char('x'));

    // Loaded before any copy writes, as two copies that run side by side are.
    TAppLogger logger(args.at(1));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char go[8];
    if (!std::fgets(go, sizeof go, stdin))
        return 3;
    for (int n = 0; n < count; ++n)
        logger.Debug(QStringLiteral("%1 %2 %3").arg(tag).arg(n).arg(filler));
    return logger.isSaved() ? 0 : 4;
}
