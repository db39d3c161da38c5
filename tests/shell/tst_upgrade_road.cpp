// A whole upgrade through the real main window in a temporary install folder: a signed newer build
// in the test software library, the idle tick enabling and blinking the upgrade button, the click,
// the helper replacing the program file and starting the new build, and the window closing. And a
// store server that stops answering: the download fails within the time-out while the window keeps
// painting, and closing the program does not wait for the hung refresh.

#include "ui_main.h"

#include "tests/support/stalling_proxy.h"
#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"

#include "shell/main.h"

#include "distribution/build_signature.h"
#include "distribution/file_server.h"
#include "distribution/self_upgrade.h"

#include "database/dm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

} // namespace

class TestUpgradeRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;

private slots:
    void initTestCase() { m_dm = std::make_unique<TfmDM>(); }
    void cleanupTestCase() { m_dm.reset(); }

    void upgradeThroughTheWindow()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString install = dir.filePath(QStringLiteral("安装 目录"));
        // The program makes its private folder for the download and the helper itself.
        const QString temp = dir.filePath(QStringLiteral("临时 目录")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(install));
        const QString program = install + QStringLiteral("/tube keeper");
        const QString marker = dir.filePath(QStringLiteral("new build ran"));
        QVERIFY(writeFile(program, "old build"));

        // The newer build: a stand-in that records that it ran, signed with the plant's key.
        const BuildSignature::KeyPair keys = BuildSignature::generateKeyPair();
        const QString published = dir.filePath(QStringLiteral("tube keeper"));
        QVERIFY(writeFile(published, "#!/bin/sh\necho ran > \"" + QFile::encodeName(marker) + "\"\nexit 0\n"));
        BuildSignature::signFile(published, keys.secretKey,
                                 BuildSignature::manifestOf(QStringLiteral("2023-04-09 00:00:00")));
        TestErp::Direct store(QStringLiteral("software_lib"));
        store.exec(QStringLiteral("DELETE FROM file_data"));
        store.exec(QStringLiteral("DELETE FROM files"));
        {
            TFileSerevrManager publisher;
            QString error;
            QVERIFY2(publisher.UploadFile(published, QStringLiteral("WIN32"), QStringLiteral("2023-04-09 00:00:00"),
                                          QStringLiteral("筒芯管家"), QString(), error),
                     qPrintable(error));
        }

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TSelfUpgrade *self = w.selfUpgrade();
        self->programPath = program;
        self->tempDir = temp;
        self->publicKey = keys.publicKey;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.ui()->sbtUpgradeSelf->isEnabled());

        // Idle ticks: the first one that sees the store's list enables the button, later ones blink it.
        QTRY_VERIFY_WITH_TIMEOUT((w.itmCheckerTimer(), w.ui()->sbtUpgradeSelf->isEnabled()), 15000);
        const QColor before = w.ui()->sbtUpgradeSelf->palette().color(QPalette::ButtonText);
        w.itmCheckerTimer();
        QVERIFY(w.ui()->sbtUpgradeSelf->palette().color(QPalette::ButtonText) != before);

        QTest::mouseClick(w.ui()->sbtUpgradeSelf, Qt::LeftButton);
        QCOMPARE(dialogs.texts(),
                 QStringList{QStringLiteral("下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待...")});
        QVERIFY(!w.isVisible()); // closed through the ordinary close path
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        QCOMPARE(readFile(program), readFile(published));
        QVERIFY(readFile(temp + QStringLiteral("copy_and_run.log")).contains("OK."));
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

TK_TEST_MAIN_ERP(TestUpgradeRoad)
#include "tst_upgrade_road.moc"
