// A whole upgrade through the real main window in a temporary install folder: a signed newer build
// in the test software library, the idle tick enabling and blinking the upgrade button, the click,
// the helper replacing the program file and starting the new build, and the window closing. Unsaved
// work settled before anything is downloaded. A store server that stops answering: the download
// fails within the time-out while the window keeps painting, its 取消 ends it at once, and closing
// the program does not wait for the hung refresh. What a cut-off download left is gone at the next
// start.

#include "ui_main.h"

#include "tests/support/stalling_proxy.h"
#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "shell/main.h"

#include "catalogue/catalogue_page.h"
#include "distribution/build_signature.h"
#include "distribution/self_upgrade.h"
#include "rewound/rewound_page.h"

#include "model/file_server.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QString kDownloaded = QStringLiteral("下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待...");

// The installed program's file name: Windows starts only files named .exe.
#if defined(Q_OS_WIN)
const QString kProgramName = QStringLiteral("tube keeper.exe");
#else
const QString kProgramName = QStringLiteral("tube keeper");
#endif

// An old program in a temporary install folder and a newer build of it in the test software library:
// a real program of this system that records beside itself that it ran ("<its file>.ran"), signed
// with a key of the test's own.
struct Upgrade
{
    QTemporaryDir dir;
    QString program;
    QString temp; // made by the program itself, as its private folder for the download and the helper
    QString marker;
    QString published;
    BuildSignature::KeyPair keys;

    bool prepare()
    {
        if (!dir.isValid() || !QDir().mkpath(dir.filePath(QStringLiteral("安装 目录"))))
            return false;
        program = dir.filePath(QStringLiteral("安装 目录/") + kProgramName);
        temp = dir.filePath(QStringLiteral("临时 目录")) + QLatin1Char('/');
        marker = program + QStringLiteral(".ran");
        published = dir.filePath(kProgramName);
        keys = BuildSignature::generateKeyPair();
        const QByteArray newBuild = readFile(QStringLiteral(RECORDING_BUILD_PATH));
        if (newBuild.isEmpty()) {
            qWarning("no stand-in build at %s", RECORDING_BUILD_PATH);
            return false;
        }
        if (!writeFile(program, "old build") || !writeFile(published, newBuild))
            return false;
        BuildSignature::signFile(published, keys.secretKey,
                                 BuildSignature::manifestOf(QStringLiteral("2023-04-09 00:00:00")));
        TestErp::Direct store(QStringLiteral("software_lib"));
        store.exec(QStringLiteral("DELETE FROM file_data"));
        store.exec(QStringLiteral("DELETE FROM files"));
        TFileSerevrManager publisher;
        QString error;
        if (!publisher.UploadFile(published, QStringLiteral("WIN32"), QStringLiteral("2023-04-09 00:00:00"),
                                  QStringLiteral("筒芯管家"), QString(), error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

    // The window's upgrade points at the install folder; idle ticks until it sees the newer build.
    bool pointAt(TfmMain &w) const
    {
        TSelfUpgrade *self = w.selfUpgrade();
        self->programPath = program;
        self->tempDir = temp;
        self->publicKey = keys.publicKey;
        // The program the helper replaces is a file of the test, not this process, which runs on.
        self->processId = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000) {
            w.itmCheckerTimer();
            if (w.ui()->sbtUpgradeSelf->isEnabled())
                return true;
            QTest::qWait(50);
        }
        return false;
    }
};

// The 取消 of a window that the program shows, pressed as the user would.
bool pressCancelOfAWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->isVisible() && button->text() == QStringLiteral("取消")) {
                QTest::mouseClick(button, Qt::LeftButton);
                return true;
            }
        }
    }
    return false;
}

} // namespace

class TestUpgradeRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;

private slots:
    void initTestCase() { m_dm = std::make_unique<TfmDM>(); }
    void cleanupTestCase()
    {
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    void upgradeThroughTheWindow()
    {
        Upgrade upgrade;
        QVERIFY(upgrade.prepare());

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TSelfUpgrade *self = w.selfUpgrade();
        self->programPath = upgrade.program;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.ui()->sbtUpgradeSelf->isEnabled());

        // Idle ticks: the first one that sees the store's list enables the button, later ones blink it.
        QVERIFY(upgrade.pointAt(w));
        const QColor before = w.ui()->sbtUpgradeSelf->palette().color(QPalette::ButtonText);
        w.itmCheckerTimer();
        QVERIFY(w.ui()->sbtUpgradeSelf->palette().color(QPalette::ButtonText) != before);

        QTest::mouseClick(w.ui()->sbtUpgradeSelf, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{kDownloaded});
        QVERIFY(!w.isVisible()); // closed through the ordinary close path
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(upgrade.marker), 20000);
        QCOMPARE(readFile(upgrade.program), readFile(upgrade.published));
        // The helper says OK once the new build has come up (it ran and ended without an error).
        QTRY_VERIFY_WITH_TIMEOUT(readFile(upgrade.temp + QStringLiteral("copy_and_run.log")).contains("OK."), 10000);
    }

    // Unsaved work is settled before the download, with the question closing asks: the close that
    // ends the upgrade must not ask it again while the helper waits, and Cancel means no upgrade.
    void unsavedWorkIsSettledFirst_data()
    {
        QTest::addColumn<int>("page"); // 0: a tube in the catalogue, 3: a rewound batch
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("upgrades");
        QTest::addColumn<bool>("saved");
        QTest::newRow("catalogue, save") << 0 << int(TDialogs::Button::Yes) << true << true;
        QTest::newRow("catalogue, discard") << 0 << int(TDialogs::Button::No) << true << false;
        QTest::newRow("catalogue, cancel") << 0 << int(TDialogs::Button::Cancel) << false << false;
        QTest::newRow("rewound batch, discard") << 3 << int(TDialogs::Button::No) << true << false;
        QTest::newRow("rewound batch, cancel") << 3 << int(TDialogs::Button::Cancel) << false << false;
    }
    void unsavedWorkIsSettledFirst()
    {
        QFETCH(int, page);
        QFETCH(int, answer);
        QFETCH(bool, upgrades);
        QFETCH(bool, saved);
        Upgrade upgrade;
        QVERIFY(upgrade.prepare());
        TestErp::Direct db;
        const QString table = page == 0 ? QStringLiteral("yt_paper_tube") : QStringLiteral("yt_rewind_cy_info");
        const QString key = page == 0 ? QStringLiteral("pt_code") : QStringLiteral("cy_no");
        const QString field = page == 0 ? QStringLiteral("pt_spec") : QStringLiteral("cy_spec");
        const QString row =
            db.scalar(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 LIMIT 1").arg(key, table)).toString();
        const QString stored =
            db.scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(field, table, key), {row}).toString();

        TFakeDialogs dialogs;
        dialogs.answers.enqueue(TDialogs::Button(answer));
        TfmMain w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FormActivate();
        QVERIFY(upgrade.pointAt(w));
        if (page == 3)
            QTest::mouseClick(w.ui()->SpeedButton4, Qt::LeftButton);
        QCOMPARE(w.pageIndex(), page);
        TSqlQuery *q = page == 0 ? static_cast<TCataloguePage *>(w.page(0))->qryPaperTube
                                 : static_cast<TRewoundPage *>(w.page(3))->qryRewindCyInfo;
        QVERIFY(q->locate(key, row));
        q->edit();
        q->setFieldValue(field, QStringLiteral("改过"));

        QTest::mouseClick(w.ui()->sbtUpgradeSelf, Qt::LeftButton);
        const QString question = page == 0 ? QStringLiteral("纸管信息有变动，需要保存吗？")
                                           : QStringLiteral("倒筒批号信息有变动，需要保存吗？");
        if (upgrades) {
            // Asked before anything was downloaded; the close then asks nothing.
            QCOMPARE(dialogs.texts(), (QStringList{question, kDownloaded}));
            QVERIFY(!w.isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(upgrade.marker), 20000);
            QCOMPARE(readFile(upgrade.program), readFile(upgrade.published));
        } else {
            QCOMPARE(dialogs.texts(), (QStringList{question, QStringLiteral("已取消升级：有未保存的修改")}));
            QVERIFY(w.isVisible());
            QVERIFY(w.ui()->sbtUpgradeSelf->isEnabled());
            QVERIFY(!QFileInfo::exists(upgrade.temp)); // nothing downloaded, no helper written
            QCOMPARE(q->state(), TSqlQuery::State::Edit);
            QCOMPARE(q->fieldValue(field).toString(), QStringLiteral("改过"));
            QTest::qWait(300);
            QCOMPARE(readFile(upgrade.program), QByteArray("old build"));
            q->cancel();
        }
        QCOMPARE(db.scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(field, table, key), {row}).toString(),
                 saved ? QStringLiteral("改过") : stored);
    }

    // The download shows a window whose 取消 ends it at once, although the server has stopped
    // answering: no message, nothing left behind, and the upgrade can be tried again.
    void downloadCanBeCancelled()
    {
        Upgrade upgrade;
        QVERIFY(upgrade.prepare());
        TStallingProxy store(TestErp::databasePort());
        TAppSettings settings = TestErp::settings();
        settings.SoftwareLibPort = store.port();
        settings.SoftwareLibReadWriteTimeoutSeconds = 20;
        AppSettings::install(settings);
        const auto restore = qScopeGuard([] { AppSettings::install(TestErp::settings()); });

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(upgrade.pointAt(w));
        store.stall();
        bool pressed = false;
        QTimer::singleShot(700, &w, [&] { pressed = pressCancelOfAWindow(); });
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(w.ui()->sbtUpgradeSelf, Qt::LeftButton);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(pressed);
        QVERIFY2(elapsed >= 600 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
        QVERIFY(w.isVisible());
        QVERIFY(w.ui()->sbtUpgradeSelf->isEnabled());
        QCOMPARE(QDir(upgrade.temp).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
        QCOMPARE(readFile(upgrade.program), QByteArray("old build"));
        QVERIFY(!pressCancelOfAWindow()); // the download's window is gone
    }

    // At the next start, the private folder loses what an earlier run's download left: the
    // partial file of a download that was cut off, and the verified download once the upgrade is
    // done. Another program's files stay, and a folder that is not this user's own is not touched.
    void leftoversAreRemovedAtTheNextStart_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("removed");
        QTest::newRow("private folder") << 0700 << true;
        // A folder's mode bits are Unix's; Windows' TEMP is the user's own.
#if defined(Q_OS_UNIX)
        QTest::newRow("folder others may enter") << 0755 << false;
#endif
    }
    void leftoversAreRemovedAtTheNextStart()
    {
        QFETCH(int, mode);
        QFETCH(bool, removed);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
#if defined(Q_OS_UNIX)
        const char *const variable = "XDG_RUNTIME_DIR";
        const QByteArray value = QFile::encodeName(runtime.path());
        const QString folder = runtime.filePath(QStringLiteral("tube_keeper"));
#else
        // Windows keeps the download in TEMP itself, which the program reads through the C runtime.
        const char *const variable = "TEMP";
        const QByteArray value = QDir::toNativeSeparators(runtime.path()).toLocal8Bit();
        const QString folder = runtime.path();
#endif
        const QByteArray before = qgetenv(variable);
        qputenv(variable, value);
        const auto restore = qScopeGuard([&] { qputenv(variable, before); });
#if defined(Q_OS_UNIX)
        QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
#endif
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QStringList ours{name, QLatin1Char('.') + name + QStringLiteral(".k3f9x2a.part")};
        const QStringList others{QStringLiteral("copy_and_run.log"), QStringLiteral(".other.k3f9x2a.part"),
                                 QLatin1Char('.') + name + QStringLiteral(".notes.k3f9x2a.part"),
                                 name + QLatin1Char('2')};
        for (const QString &file : ours + others)
            QVERIFY(writeFile(folder + QLatin1Char('/') + file, "left"));

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        QCOMPARE(w.selfUpgrade()->tempDir, QDir::toNativeSeparators(folder) + QDir::separator());
        QStringList expected = others + (removed ? QStringList() : ours);
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
#if defined(Q_OS_UNIX)
        ::chmod(QFile::encodeName(folder).constData(), 0700);
#else
        Q_UNUSED(mode);
#endif
    }

    void silentStoreHoldsNeitherTheWindowNorTheClose()
    {
        // A store that answers the handshake and then never again: the refresh worker and the
        // download both wait on it.
        TStallingProxy store(TestErp::databasePort());
        store.stall();
        TAppSettings settings = TestErp::settings();
        settings.SoftwareLibPort = store.port();
        settings.SoftwareLibReadWriteTimeoutSeconds = 2;
        AppSettings::install(settings);
        const auto restore = qScopeGuard([] { AppSettings::install(TestErp::settings()); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        TFakeDialogs dialogs;
        auto w = std::make_unique<TfmMain>(nullptr);
        TSelfUpgrade *self = w->selfUpgrade();
        self->programPath = dir.filePath(QStringLiteral("tube keeper"));
        self->tempDir = dir.filePath(QStringLiteral("临时 目录")) + QLatin1Char('/');
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(store.stalledCommands() > 0, 10000); // the refresh waits

        // The window keeps painting while the download waits: a timer of this thread keeps firing.
        int ticks = 0;
        QTimer painter;
        QObject::connect(&painter, &QTimer::timeout, w.get(), [&] {
            ++ticks;
            w->update();
        });
        painter.start(50);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!self->sbtUpgradeSelfClick());
        const qint64 downloadMs = timer.elapsed();
        painter.stop();
        QVERIFY2(downloadMs >= 1500 && downloadMs < 8000, qPrintable(QString::number(downloadMs)));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.lastText().startsWith(QStringLiteral("下载失败：")), qPrintable(dialogs.lastText()));
        QVERIFY(!QFileInfo::exists(self->downloadPath()));

        // Closing ends at once although the refresh still waits for its server.
        timer.restart();
        QVERIFY(w->close());
        w.reset();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }
};

TK_TEST_MAIN_ERP_WITH(TestUpgradeRoad, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_upgrade_road.moc"
