/*
 * Settles the environment variables before installing the two handlers; a QT_QPA_PLATFORM that is
 * already set and not empty is kept.
 */
#include "bench/program_start.h"

#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include <QFile>
#include <QTemporaryDir>

void prepareProgramStart(const QTemporaryDir *configHome)
{
    if (configHome)
        qputenv("XDG_DATA_HOME", QFile::encodeName(configHome->path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    installErrorReport();
    installEventLoopWaiter();
}
