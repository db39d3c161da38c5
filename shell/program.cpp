// Program start and end: libcurl, the widgets' error report and waiter, configuration directory,
// settings, the data module with the client library, single instance, the main window and the
// message loop, then the clean-up in reverse order.
#include "shell/program.h"

#include "shell/application.h"
#include "shell/main.h"
#include "shell/single_instance.h"

#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "model/erp_http_client.h"

#include "erp/dm.h"
#include "erp/error_sentences.h"

#include "log/app_logger.h"

#include "base/app_options.h"
#include "base/app_settings.h"
#include "base/build_identity.h"
#include "base/config_dir.h"
#include "base/system_end_hold.h"

#include "platform/platform.h"

#include <QScreen>
#include <QStyle>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

} // namespace

int runProgram(int argc, char **argv, const std::function<void(TfmMain &)> &windowShown)
{
    // libcurl's global set-up is not thread-safe: it comes first, before the application object
    // (whose platform plug-in starts threads) and everything else.
    std::optional<TCurlGlobal> curl;
    try {
        curl.emplace();
    } catch (const EAppError &e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    // What the layers below the widgets hand over to the widgets: the errors they catch themselves
    // go to the message box, and waiting for background work keeps the windows painting.
    installErrorReport();
    installEventLoopWaiter();
    AppOptions::setProcessArguments(argumentsOf(argc, argv));
    QCoreApplication::setOrganizationName(BuildIdentity::vendorName());
    QCoreApplication::setApplicationName(BuildIdentity::appTitle());
    TApplication app(argc, argv);

    int exitCode = 0;
    try {
        ConfigDir::ensure();
        AppSettings::install(TAppSettings::load(TAppSettings::fileName()));
        auto dm = std::make_unique<TfmDM>();

        TSingleInstance instance(TSingleInstance::currentExecutableFileName());
        const TSingleInstance::StartResult started = instance.start();
        if (started == TSingleInstance::StartResult::HandedOver)
            return 0; // handed over to the running copy
        if (started == TSingleInstance::StartResult::NotResponding) {
            // A hung or busy first copy: said, rather than a double-click that does nothing.
            showStartNotice(QStringLiteral("本程序已在运行，但没有响应"), true);
            return 1;
        }

        {
            TfmMain window(&instance);
            if (window.started()) {
                Platform::onTerminationRequest([&window] { window.endAtSystemRequest(); }, &TSystemEndHold::isHolding,
                                               &TSystemEndHold::cancelEnd);
                window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                                       app.primaryScreen()->availableGeometry()));
                window.show();
                window.raise();
                window.activateWindow();
                if (windowShown)
                    windowShown(window);
                exitCode = app.exec();
            } else {
                exitCode = 2; // refused by the network-location gate
            }
        }
        dm.reset();
    } catch (const std::exception &) {
        // A wrong password or an unreachable server says so first, and which setting to look at.
        showStartNotice(currentPlainErrorText(), true);
        exitCode = 1;
    }
    AppLoggerFinish();
    return exitCode;
}
