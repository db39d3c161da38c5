#include "bench/bench_runner.h"

#include "widgets/error_report.h"

#include <QApplication>

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform warns once per shown window that it cannot pass size hints on; that says
// nothing about the benchmarks and would bury the report, so only that one text is dropped.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    g_defaultHandler(type, context, message);
}

} // namespace

// The list filter edit needs a widget application; it runs on the offscreen platform unless told otherwise.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_defaultHandler = qInstallMessageHandler(messageHandler);
    installErrorReport(); // as the program's start installs it
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
