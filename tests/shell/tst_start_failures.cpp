// Start-up failures of the real program: a clear message naming what failed, a non-zero exit, and
// nothing half-written.

#include "tests/support/test_erp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestStartFailures : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QString stderrText;
    };

    static Run runProgram(const QString &dataHome)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_DATA_HOME"_s, dataHome);
        env.insert(u"XDG_RUNTIME_DIR"_s, dataHome);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TK_PROGRAM), {});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError())};
    }

    static QString configDir(const QString &dataHome) { return dataHome + QStringLiteral("/澜禾纺材集团/筒芯管家"); }

    static void writeSettings(const QString &dataHome, const QByteArray &text)
    {
        QVERIFY(QDir().mkpath(configDir(dataHome)));
        QFile ini(configDir(dataHome) + u"/settings.ini"_s);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(text);
    }

private slots:
    // Without a display nobody can answer the refusal's box: it goes to standard error and the
    // program ends with its gate code at once.
    void gateRefusalWithoutADisplay()
    {
        QTemporaryDir tmp;
        const TAppSettings erp = TestErp::settings();
        writeSettings(tmp.path(), "[General]\nErpDbPort=" + QByteArray::number(erp.ErpDbPort) +
                                      "\nErpDbPassword=" + erp.ErpDbPassword.toUtf8() +
                                      "\nGateAddress=10.255.\nErpHttpPort=" + QByteArray::number(erp.ErpHttpPort) +
                                      "\nSoftwareLibPort=" + QByteArray::number(erp.SoftwareLibPort) + "\n");
        QElapsedTimer clock;
        clock.start();
        const Run r = runProgram(tmp.path());
        QVERIFY2(r.exitCode == 2, qPrintable(QString::number(r.exitCode) + u' ' + r.stderrText));
        QVERIFY2(r.stderrText.contains(QStringLiteral("对不起，本软件只能在公司内部网络内使用")),
                 qPrintable(r.stderrText));
        QVERIFY2(clock.elapsed() < 30000, "the refusal waited for an answer");
    }

    void configurationDirectoryCannotBeCreated()
    {
        QTemporaryDir tmp;
        QFile blocker(tmp.filePath(u"澜禾纺材集团"_s)); // a file where the vendor folder must go
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Run r = runProgram(tmp.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.stderrText.contains(QStringLiteral("无法创建配置目录")), qPrintable(r.stderrText));
    }

    // The ERP's database refuses or cannot be reached: one plain sentence first, naming the server
    // and what to check, then the server's own text for the administrator.
    void erpDatabaseFailures_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("sentence");
        const TAppSettings erp = TestErp::settings();
        const QByteArray port = QByteArray::number(erp.ErpDbPort);
        QTest::newRow("wrong password")
            << QByteArray("[General]\nErpDbPort=" + port + "\nErpDbPassword=tk-not-the-password\n")
            << QStringLiteral(
                   "ERP 数据库服务器 127.0.0.1:%1 拒绝了用户 %2 的登录（用户名或密码不对），请检查 settings.ini\n")
                   .arg(erp.ErpDbPort)
                   .arg(erp.ErpDbUser);
        quint16 closed = 0;
        {
            QTcpServer probe; // a port nobody listens on once the probe is gone
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closed = probe.serverPort();
        }
        QTest::newRow("server not running")
            << QByteArray("[General]\nErpDbPort=" + QByteArray::number(closed) + "\n")
            << QStringLiteral("无法连接 ERP 数据库服务器 127.0.0.1:%1，程序会在下一次操作时重新连接\n").arg(closed);
    }
    void erpDatabaseFailures()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, sentence);
        QTemporaryDir tmp;
        writeSettings(tmp.path(), settings);
        const Run r = runProgram(tmp.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.stderrText.startsWith(sentence), qPrintable(r.stderrText));
        QVERIFY2(r.stderrText.size() > sentence.size() + 10, qPrintable(r.stderrText)); // the server's text follows
    }

    void unreadableSettingStopsTheStart_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("named"); // what the message names
        QTest::newRow("port") << QByteArray("[General]\nErpDbPort=abc\n")
                              << QStringList{u"ErpDbPort"_s, u"settings.ini"_s};
        QTest::newRow("character set gbk") << QByteArray("[General]\nErpDbCharset=gbk\n")
                                           << QStringList{u"ErpDbCharset"_s, u"gbk"_s, u"settings.ini"_s};
        QTest::newRow("host with its port") << QByteArray("[General]\nSoftwareLibHost=192.168.10.6:3306\n")
                                            << QStringList{u"SoftwareLibHost"_s, u"settings.ini"_s};
        QTest::newRow("UTF-16 without its mark")
            << QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(u"[General]\r\nErpDbPort=3306\r\n"))
            << QStringList{u"settings.ini"_s, u"NUL"_s};
    }
    void unreadableSettingStopsTheStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, named);
        QTemporaryDir tmp;
        writeSettings(tmp.path(), file);
        const Run r = runProgram(tmp.path());
        QCOMPARE(r.exitCode, 1);
        for (const QString &text : named)
            QVERIFY2(r.stderrText.contains(text), qPrintable(r.stderrText));
        // Nothing else was started: no client library was written.
        QVERIFY(!QFileInfo::exists(configDir(tmp.path()) + u"/dblib"_s));
    }

    void clientLibraryCannotBeWritten()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir().mkpath(configDir(tmp.path()) + u"/dblib/mysql"_s));
        // The library's own file name is taken by a folder: it can be neither written nor loaded.
        QVERIFY(QDir().mkpath(configDir(tmp.path()) + u"/dblib/mysql/libmariadb.so.3"_s));
        const Run r = runProgram(tmp.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.stderrText.contains(u"libmariadb.so.3"_s), qPrintable(r.stderrText));
    }

    void clientLibraryFolderCannotBeCreated()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir().mkpath(configDir(tmp.path())));
        QFile blocker(configDir(tmp.path()) + u"/dblib"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Run r = runProgram(tmp.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.stderrText.contains(u"dblib"_s), qPrintable(r.stderrText));
        // No log either: the run failed before anything was logged.
        QVERIFY(QDir(configDir(tmp.path())).entryList({u"*.log"_s}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStartFailures)
#include "tst_start_failures.moc"
