// The demo's pictures of what only a click shows: the usage chart page, a message box and the save
// dialog of an export, taken from the screen (Xvfb with a window manager) so that title bars and
// Qt's own buttons are in them. A separate program of the demo, never shipped: the real program has
// no way to be driven like this.
//
// Usage: demo_shots OUTPUT_FOLDER [SUFFIX] (settings, ERP and display as tools/run-demo.sh sets them
// up); SUFFIX goes before ".png" (the pictures at another scale, "-144dpi").

#include "ui_main.h"
#include "ui_paper_tube_usage_page.h"

#include "shell/application.h"
#include "shell/main.h"

#include "statistics/paper_tube_usage_page.h"
#include "statistics/usage_chart_page.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "erp/dm.h"

#include "base/app_settings.h"
#include "base/config_dir.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QString g_folder;
QString g_suffix;

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool shoot(const QString &name)
{
    const QString path = QDir(g_folder).filePath(name + g_suffix + QStringLiteral(".png"));
    const bool ok = QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
    std::fprintf(stderr, "demo: %s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

// Takes the picture once the modal dialog shows, then closes it with close.
void shootModal(const QString &name, std::function<void(QWidget *)> close)
{
    auto *timer = new QTimer;
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, close] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        waitMs(800); // painted and decorated by the window manager
        shoot(name);
        close(dialog);
    });
    timer->start();
}

} // namespace

int main(int argc, char **argv)
{
    // As the program's start installs them.
    installErrorReport();
    installEventLoopWaiter();
    TApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: demo_shots OUTPUT_FOLDER [SUFFIX]\n");
        return 1;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    g_suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    ConfigDir::ensure();
    AppSettings::install(TAppSettings::load(TAppSettings::fileName()));
    TfmDM dm;
    TfmMain window(nullptr);
    if (!window.started())
        return 2;
    window.show();
    window.FormActivate();
    waitMs(1500);

    // The usage chart page with the sample data of the last 30 days.
    window.ui()->SpeedButton3->click();
    auto *usage = static_cast<TPaperTubeUsagePage *>(window.page(2));
    usage->ui()->pcPTUsage->setCurrentWidget(usage->tsPTUsageChart);
    waitMs(1500);
    bool ok = shoot(QStringLiteral("chart"));

    // A message box of the program: Qt's button, the program's title.
    shootModal(QStringLiteral("message_box"), [](QWidget *box) {
        if (auto *b = qobject_cast<QMessageBox *>(box); b && b->button(QMessageBox::Ok))
            b->button(QMessageBox::Ok)->click();
    });
    Dialogs().message(QStringLiteral("上传成功"));

    // The save dialog of an export, as the export opens it.
    shootModal(QStringLiteral("save_dialog"), [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    Dialogs().saveFileName(QStringLiteral("保存包覆工艺单当前纸管信息到"),
                           QStringLiteral("包覆工艺单当前纸管信息-%1.xlsx")
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))),
                           QStringLiteral("电子表格文件(*.xlsx)|*.xlsx"), QStringLiteral("xlsx"));

    ok =
        QFileInfo::exists(QDir(g_folder).filePath(QStringLiteral("message_box") + g_suffix + QStringLiteral(".png"))) &&
        QFileInfo::exists(QDir(g_folder).filePath(QStringLiteral("save_dialog") + g_suffix + QStringLiteral(".png"))) &&
        ok;
    window.close();
    return ok ? 0 : 3;
}
