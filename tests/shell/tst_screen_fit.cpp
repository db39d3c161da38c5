// The main window on the plant's screens: desktops of 1920x1080 and laptops of 1366x768, each at
// 100, 125 and 150 %. Every case runs this program again on a screen of that size and scale (on
// Linux an Xvfb server of its own with a window manager, and Qt's scale factor; on Windows the
// screen it has, so only the rows of its size run), where the maximised window must lie inside the
// available area, every button, caption and tab of the bar and of each page lie whole inside it, and
// no date, time or weight of the grids be cut.

#include "ui_catalogue_page.h"
#include "ui_main.h"
#include "ui_paper_tube_usage_page.h"

#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/grid_cells.h"
#include "tests/widgets/program_services.h"

#include "shell/main.h"

#include "catalogue/catalogue_page.h"
#include "statistics/paper_tube_usage_page.h"
#include "statistics/usage_chart_page.h"

#include "widgets/db_grid.h"
#include "widgets/page_scroll_area.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/app_options.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Set in the program this test starts for one case; it names the case.
const char kCaseVariable[] = "TK_SCREEN_FIT_CASE";
// Set when a window manager runs on the case's screen.
const char kWindowManagerVariable[] = "TK_SCREEN_FIT_WM";
// Windows' taskbar at 100 % (pixels), and a title font that gives the window manager's title bar
// about the height of Windows' (points at 100 %).
const int kTaskbarHeight = 40;
const int kTitleFontPoints = 16;

QString textOf(const QWidget *w)
{
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (const auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (const auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (const auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    return {};
}

QString nameOf(const QWidget *w)
{
    return QStringLiteral("%1 \"%2\"")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             textOf(w));
}

bool insideItemView(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractItemView *>(p))
            return true;
    return false;
}

struct Wholeness
{
    QStringList problems; // not whole, or out of reach
    QStringList scrolled; // whole, but shown only by scrolling its page
};

// Every shown button, label, group box, combo box and tab under root that is not whole: cut by a
// widget around it or by the window, or smaller than its text needs. One that lies beyond the
// visible part of a page that scrolls is whole and within reach, and only noted.
Wholeness wholeness(const QWidget *window, const QWidget *root)
{
    Wholeness result;
    QList<const QWidget *> widgets{root};
    for (const QWidget *w : root->findChildren<QWidget *>())
        widgets << w;
    for (const QWidget *w : std::as_const(widgets)) {
        if (!w->isVisible() || insideItemView(w))
            continue;
        const bool tabs = qobject_cast<const QTabBar *>(w) != nullptr;
        const QString text = textOf(w);
        // The tab bar's own scroll buttons show only when the tabs do not fit, which is caught below.
        if ((text.isEmpty() && !tabs) || qobject_cast<const QTabBar *>(w->parentWidget()))
            continue;
        for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
            if (p->rect().contains(QRect(w->mapTo(p, QPoint(0, 0)), w->size()))) {
                if (p == window)
                    break;
                continue;
            }
            const auto *scroller = qobject_cast<const TPageScrollArea *>(p->parentWidget());
            if (scroller && p == scroller->viewport() &&
                (scroller->verticalScrollBar()->isVisible() || scroller->horizontalScrollBar()->isVisible()))
                result.scrolled << nameOf(w);
            else
                result.problems << QStringLiteral("%1 at %2,%3 %4x%5 is cut by %6 (%7x%8)")
                                       .arg(nameOf(w))
                                       .arg(w->mapTo(window, QPoint(0, 0)).x())
                                       .arg(w->mapTo(window, QPoint(0, 0)).y())
                                       .arg(w->width())
                                       .arg(w->height())
                                       .arg(nameOf(p))
                                       .arg(p->width())
                                       .arg(p->height());
            break;
        }
        // The style's own measure of the text with its margins, and the bare text.
        const QSize needed = w->minimumSizeHint();
        if (w->width() < needed.width() || w->height() < needed.height())
            result.problems << QStringLiteral("%1 is %2x%3, its text needs %4x%5")
                                   .arg(nameOf(w))
                                   .arg(w->width())
                                   .arg(w->height())
                                   .arg(needed.width())
                                   .arg(needed.height());
        int textWidth = 0;
        for (const QString &line : text.split(u'\n'))
            textWidth = qMax(textWidth, w->fontMetrics().horizontalAdvance(line));
        if (textWidth > w->width())
            result.problems << QStringLiteral("%1 is narrower than its text").arg(nameOf(w));
        if (const auto *bar = qobject_cast<const QTabBar *>(w))
            for (int i = 0; i < bar->count(); ++i)
                if (!bar->rect().contains(bar->tabRect(i)) ||
                    bar->tabRect(i).width() < bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
                    result.problems << QStringLiteral("tab \"%1\" is not whole").arg(bar->tabText(i));
    }
    return result;
}

// The processes of one case, ended whatever the case's outcome.
struct CaseProcesses
{
    QProcess display;
    QProcess windowManager;
    ~CaseProcesses()
    {
        for (QProcess *p : {&windowManager, &display})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
    }
};

} // namespace

class TestScreenFit : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;

    static bool inCase() { return qEnvironmentVariableIsSet(kCaseVariable); }
    void checkThisScreen(const QSize &physical, int percent);
    void waitForWindowManager();
    // Every text of the page whole and within reach; scrolled to only where mayScroll.
    void checkPage(TfmMain &w, const QString &page, bool mayScroll);

private slots:
    void initTestCase()
    {
        if (!inCase())
            return;
        AppOptions::setProcessArguments({QStringLiteral("tube_keeper"), QStringLiteral("--admin")});
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void cleanupTestCase()
    {
        m_db.reset();
        m_dm.reset();
        if (!inCase())
            TestErp::reloadSampleData(); // the cases wrote extreme values
    }

    void fitsTheScreen_data();
    void fitsTheScreen();
};

void TestScreenFit::fitsTheScreen_data()
{
    QTest::addColumn<QSize>("physical");
    QTest::addColumn<int>("percent");
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768)})
        for (const int percent : {100, 125, 150})
            QTest::addRow("%dx%d %d%%", size.width(), size.height(), percent) << size << percent;
}

void TestScreenFit::fitsTheScreen()
{
    QFETCH(QSize, physical);
    QFETCH(int, percent);
    const QString caseName = QString::fromLatin1(QTest::currentDataTag());
    if (inCase()) {
        QCOMPARE(qEnvironmentVariable(kCaseVariable), caseName);
        checkThisScreen(physical, percent);
        return;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCaseVariable), caseName);
    env.remove(u"QT_FONT_DPI"_s);
    CaseProcesses processes;
#ifdef Q_OS_WIN
    // The screen is the one the test runs on (under wine, its Xvfb display); the scale is Qt's factor
    // on top of the system's.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize here = (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    if (here != physical)
        QSKIP(qPrintable(QStringLiteral("the screen here is %1x%2").arg(here.width()).arg(here.height())));
    env.insert(u"QT_SCALE_FACTOR"_s, QString::number(percent / 100.0 / screen->devicePixelRatio(), 'g', 6));
#else
    // An X server of the case's size, which names its free display number itself.
    processes.display.start(u"Xvfb"_s,
                            {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s,
                             u"%1x%2x24"_s.arg(physical.width()).arg(physical.height()), u"-nolisten"_s, u"tcp"_s});
    QVERIFY2(processes.display.waitForStarted(10000), "Xvfb (package xvfb) does not start");
    QByteArray number;
    for (int waited = 0; !number.contains('\n') && waited < 100; ++waited) {
        processes.display.waitForReadyRead(100);
        number += processes.display.readAllStandardOutput();
    }
    QVERIFY2(number.trimmed().toInt() > 0 || number.trimmed() == "0", "Xvfb named no display");
    const QString display = u":"_s + QString::fromLatin1(number.trimmed());
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_SCALE_FACTOR"_s, QString::number(percent / 100.0));
    // A window manager, as every desktop has: a title bar of about Windows' height, maximising, and
    // an available area that leaves room for a taskbar of Windows' height at the bottom.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QFile rc(config.filePath(u"rc.xml"_s));
    QVERIFY(rc.open(QIODevice::WriteOnly));
    rc.write(u"<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
             "<margins><top>0</top><bottom>%1</bottom><left>0</left><right>0</right></margins>\n"
             "<theme><font place=\"ActiveWindow\"><size>%2</size></font>"
             "<font place=\"InactiveWindow\"><size>%2</size></font></theme>\n</openbox_config>\n"_s
                 .arg(qRound(kTaskbarHeight * percent / 100.0))
                 .arg(qRound(kTitleFontPoints * percent / 100.0))
                 .toUtf8());
    rc.close();
    processes.windowManager.setProcessEnvironment(env);
    processes.windowManager.start(u"openbox"_s, {u"--sm-disable"_s, u"--config-file"_s, rc.fileName()});
    QVERIFY2(processes.windowManager.waitForStarted(10000), "openbox (package openbox) does not start");
    env.insert(QString::fromLatin1(kWindowManagerVariable), u"1"_s);
#endif
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {u"fitsTheScreen:"_s + caseName});
    QVERIFY(run.waitForStarted(10000));
    const bool ended = run.waitForFinished(240000);
    const QString output = QString::fromLocal8Bit(run.readAll());
    if (!ended)
        run.kill();
    QVERIFY2(ended, qPrintable(u"the case did not end:\n"_s + output));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
    // It ran this case and passed it (not some other function, nor none).
    QVERIFY2(output.contains(u"PASS   : TestScreenFit::fitsTheScreen(%1)"_s.arg(caseName)), qPrintable(output));
}

void TestScreenFit::waitForWindowManager()
{
    // The window manager starts beside this program: a window decorated by it shows that it runs.
    QWidget probe;
    probe.resize(200, 100);
    probe.show();
    QTRY_VERIFY_WITH_TIMEOUT(probe.frameGeometry().height() > probe.geometry().height(), 20000);
}

void TestScreenFit::checkThisScreen(const QSize &physical, int percent)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal scale = percent / 100.0;
    // The case's screen, or the case proves nothing.
    QVERIFY2(qAbs(screen->devicePixelRatio() - scale) < 0.01, qPrintable(QString::number(screen->devicePixelRatio())));
    // Logical pixels are whole: 1366 at 150 % is 911 of them.
    const QSizeF here = QSizeF(screen->size()) * screen->devicePixelRatio();
    QVERIFY2(qAbs(here.width() - physical.width()) < 2 && qAbs(here.height() - physical.height()) < 2,
             qPrintable(u"%1x%2"_s.arg(here.width()).arg(here.height())));
    if (qEnvironmentVariableIsSet(kWindowManagerVariable))
        waitForWindowManager();

    // The widest values the grids can hold: the largest weights and deviations, dates and times.
    m_db->exec(u"UPDATE yt_paper_tube SET pt_weight=65535, left_deviation=-32768, right_deviation=32767 "
               "WHERE pt_code='A05'"_s);
    m_db->exec(u"REPLACE INTO yt_paper_tube_usage VALUES"
               "('C2610001', '2026-10-28', 0, 'A05', 65535, 'A05', 65535, '2026-10-28 18:58:59'),"
               "('C2610002', '2026-12-08', 1, 'A05', 65535, 'A05', 65535, '2026-12-08 08:08:08')"_s);

    TFakeDialogs dialogs;
    TfmMain w(nullptr);
    QVERIFY(w.started());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.FormActivate(); // maximises the window and opens the catalogue
    const QRect available = screen->availableGeometry();
    // Maximised: the window covers the available area (or more, when it cannot shrink that far).
    QTRY_VERIFY2_WITH_TIMEOUT(w.frameGeometry().width() >= available.width() - 2 &&
                                  w.frameGeometry().height() >= available.height() - 2,
                              qPrintable(u"frame %1,%2 %3x%4"_s.arg(w.frameGeometry().x())
                                             .arg(w.frameGeometry().y())
                                             .arg(w.frameGeometry().width())
                                             .arg(w.frameGeometry().height())),
                              10000);
    QTest::qWait(300); // a window manager's later moves
    QRect frame = w.frameGeometry();
#ifdef Q_OS_WIN
    // Windows puts a maximised window's resize border beyond the screen's edge, undrawn.
    const int border = w.geometry().left() - frame.left();
    frame = frame.marginsRemoved(QMargins(border, border, border, border));
#endif
    QVERIFY2(available.contains(frame), qPrintable(u"frame %1,%2 %3x%4 on the available %5,%6 %7x%8"_s.arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(available.x())
                                                       .arg(available.y())
                                                       .arg(available.width())
                                                       .arg(available.height())));
    QVERIFY(w.minimumSizeHint().width() <= available.width());
    QVERIFY(w.minimumSizeHint().height() <= available.height());

    // Only a laptop's screen at more than 100 % is too low for some pages, which then scroll as a whole.
    const bool mayScroll = physical.height() < 1080 && percent > 100;

    // Page 1 on the tube with the widest values, and its history.
    auto *catalogue = static_cast<TCataloguePage *>(w.page(0));
    QVERIFY(catalogue->qryPaperTube->locate(u"pt_code"_s, u"A05"_s));
    QVERIFY(catalogue->qryPTHistory->recordCount() >= 2);
    checkPage(w, u"catalogue"_s, mayScroll);
    if (QTest::currentTestFailed())
        return;
    QStringList cut = cutCells(catalogue->ui()->dgCyTube, {3, 4, 5}) + cutCells(catalogue->ui()->dgPTHistory, {0, 2});
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));

    QTest::mouseClick(w.ui()->SpeedButton2, Qt::LeftButton);
    QCOMPARE(w.pageIndex(), 1);
    checkPage(w, u"process sheet"_s, mayScroll);
    if (QTest::currentTestFailed())
        return;

    QTest::mouseClick(w.ui()->SpeedButton3, Qt::LeftButton);
    QCOMPARE(w.pageIndex(), 2);
    auto *usage = static_cast<TPaperTubeUsagePage *>(w.page(2));
    checkPage(w, u"current tubes"_s, mayScroll);
    if (QTest::currentTestFailed())
        return;
    usage->ui()->pcPTUsage->setCurrentIndex(1);
    checkPage(w, u"tube history"_s, mayScroll);
    if (QTest::currentTestFailed())
        return;
    cut = cutCells(usage->ui()->dgPTCurUsage, {3, 5}) + cutCells(usage->ui()->dgTechPTHistory, {1, 4, 6, 7});
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
    QVERIFY(usage->ui()->dgTechPTHistory->model()->rowCount() > 0);
    usage->ui()->pcPTUsage->setCurrentWidget(usage->tsPTUsageChart);
    checkPage(w, u"usage chart"_s, mayScroll);
    if (QTest::currentTestFailed())
        return;

    QTest::mouseClick(w.ui()->SpeedButton4, Qt::LeftButton);
    QCOMPARE(w.pageIndex(), 3);
    checkPage(w, u"rewound batches"_s, mayScroll);
    if (QTest::currentTestFailed())
        return;
}

void TestScreenFit::checkPage(TfmMain &w, const QString &page, bool mayScroll)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    // TK_SCREEN_FIT_SHOTS=FOLDER keeps a picture of the screen for each case and page, to be looked at.
    if (const QString folder = qEnvironmentVariable("TK_SCREEN_FIT_SHOTS"); !folder.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag()) + u' ' + page;
        name.remove(QLatin1Char('%')).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(w.screen()->grabWindow(0).save(QDir(folder).filePath(name + u".png"_s), "PNG"));
    }
    const Wholeness found = wholeness(&w, w.centralWidget());
    QVERIFY2(found.problems.isEmpty(), qPrintable(page + u": "_s + found.problems.join(u"; "_s)));
    if (!found.scrolled.isEmpty())
        qInfo("%s scrolls to: %s", qPrintable(page), qPrintable(found.scrolled.join(u", "_s)));
    QVERIFY2(mayScroll || found.scrolled.isEmpty(), qPrintable(page + u" scrolls"_s));
}

TK_TEST_MAIN_ERP_WITH(TestScreenFit, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_screen_fit.moc"
