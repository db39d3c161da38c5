// Test helper: sends one change of a process sheet as the process-sheet page does (through the
// program's journal of ERP changes, in the configuration folder of its environment) and says on
// stdout how far it got: "sending" before the request, then "taken" or "error <text>". A test kills
// it while the ERP holds the answer back.
//   change_probe BATCH TUBE WEIGHT EMULATOR_PORT

#include "tests/support/test_erp.h"

#include "model/cy_tech_info.h"
#include "model/erp_http_client.h"

#include "database/mysql_lib_loader.h"

#include "base/app_settings.h"
#include "base/config_dir.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    TCurlGlobal curl;
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        say(QStringLiteral("error usage: change_probe BATCH TUBE WEIGHT EMULATOR_PORT"));
        return 2;
    }
    try {
        TAppSettings settings = TestErp::settings();
        settings.ErpHttpPort = args[4].toInt();
        settings.ErpHttpTimeoutSeconds = 600; // held until killed
        AppSettings::install(settings);
        TMySQLLibLoader loader;
        loader.loadFrom(ConfigDir::ensure());
        TCyTechInfo info;
        if (!info.LoadByCyNo(args[1])) {
            say(QStringLiteral("error no sheet"));
            return 2;
        }
        info.SetTubeColor1(args[2]);
        info.named_tube_weight1 = args[3].toInt();
        say(QStringLiteral("sending"));
        info.UpdateTechParam();
        say(QStringLiteral("taken"));
        return 0;
    } catch (const std::exception &e) {
        say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
