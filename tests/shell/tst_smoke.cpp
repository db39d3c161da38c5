// The real program, started normally against the test ERP without a display: the main window comes
// up with the catalogue read, and the program ends cleanly on the system's request to end.

#include "tests/support/test_erp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestSmoke : public QObject
{
    Q_OBJECT

    static QString readLog(const QString &configDir)
    {
        QFile log(configDir + QStringLiteral("/tube_keeper.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

private slots:
    void startsShowsTheCatalogueAndEnds()
    {
        QTemporaryDir home;
#if defined(Q_OS_WIN)
        // Windows names the folder itself (the user's local application data): the tests run in a
        // wine prefix of their own, whose folder this is.
        const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                  QStringLiteral("/澜禾纺材集团/筒芯管家");
        const auto removeSettings = qScopeGuard([&configDir] { QFile::remove(configDir + u"/settings.ini"_s); });
        QFile::remove(configDir + u"/tube_keeper.log"_s); // what this run writes, only
#else
        const QString configDir = home.path() + QStringLiteral("/澜禾纺材集团/筒芯管家");
#endif
        QVERIFY(QDir().mkpath(configDir));
        const TAppSettings erp = TestErp::settings();
        QFile ini(configDir + QStringLiteral("/settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nErpDbPort=" + QByteArray::number(erp.ErpDbPort) + "\nErpDbPassword=" +
                  erp.ErpDbPassword.toUtf8() + "\nErpHttpPort=" + QByteArray::number(erp.ErpHttpPort) +
                  "\nSoftwareLibPort=" + QByteArray::number(erp.SoftwareLibPort) +
                  "\nSoftwareLibPassword=" + erp.SoftwareLibPassword.toUtf8() + "\n");
        ini.close();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#if !defined(Q_OS_WIN)
        env.insert(u"XDG_DATA_HOME"_s, home.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
#endif
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TK_PROGRAM), {});
        QVERIFY(program.waitForStarted());

        // The first activation opens the catalogue; its statement is in the log.
        const QString catalogue = QStringLiteral("[Execute] select * from yt_paper_tube order by pt_code");
        QElapsedTimer clock;
        clock.start();
        while (!readLog(configDir).contains(catalogue) && clock.elapsed() < 60000 &&
               program.state() == QProcess::Running)
            QTest::qWait(100);
        QVERIFY2(readLog(configDir).contains(catalogue),
                 qPrintable(QString::fromLocal8Bit(program.readAllStandardError()) + readLog(configDir)));
        QTest::qWait(300); // the catalogue's rows and their history are read by now
        QCOMPARE(program.state(), QProcess::Running);

        program.terminate(); // SIGTERM, or WM_CLOSE to the window on Windows: the ordinary close path
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString log = readLog(configDir);
        QVERIFY2(log.contains(QStringLiteral("<<<程序结束运行")), qPrintable(log.right(500)));
        QVERIFY2(!log.contains(QStringLiteral("错误")), qPrintable(log.right(500)));
        const QString stderrText = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(!stderrText.contains(QStringLiteral("ERROR")), qPrintable(stderrText));
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "tst_smoke.moc"
