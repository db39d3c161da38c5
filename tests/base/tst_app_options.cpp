#include "base/app_options.h"
#include "base/app_settings.h"
#include "base/app_error.h"

#include <QTemporaryDir>
#include <QTest>

class TestAppOptions : public QObject
{
    Q_OBJECT

private slots:
    void adminOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("admin");
        QTest::newRow("-admin") << QStringList{"-admin"} << true;
        QTest::newRow("--admin") << QStringList{"--admin"} << true;
        QTest::newRow("--admin=yes") << QStringList{"--admin=yes"} << true;
        QTest::newRow("--admin=") << QStringList{"--admin="} << true;
        QTest::newRow("among others") << QStringList{"x", "--upgrade", "-admin"} << true;
        QTest::newRow("-Admin") << QStringList{"-Admin"} << false;
        QTest::newRow("/admin") << QStringList{"/admin"} << false;
        QTest::newRow("-admin=yes") << QStringList{"-admin=yes"} << false;
        QTest::newRow("--administrator") << QStringList{"--administrator"} << false;
        QTest::newRow("admin") << QStringList{"admin"} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void adminOption()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, admin);
        QCOMPARE(AppOptions::hasOption(QStringList{"tube_keeper"} + args, "admin"), admin);
    }

    void programNameIsNotAnOption()
    {
        // The first argument is the program itself, whatever it is called.
        QVERIFY(!AppOptions::hasOption({"-admin"}, "admin"));
    }

    void settingsDefaults()
    {
        QTemporaryDir dir;
        const TAppSettings s = TAppSettings::load(dir.filePath("missing.ini"));
        QCOMPARE(s.ErpDbPort, 33066);
        QCOMPARE(s.ErpDbName, QString("newcrm"));
        QCOMPARE(s.ErpDbUser, QString("root"));
        QCOMPARE(s.ErpDbPassword, QString("58`58`5`"));
        QCOMPARE(s.ErpDbCharset, QString("utf8"));
        QCOMPARE(s.ErpHttpPort, 8082);
        QCOMPARE(s.ErpHttpTimeoutSeconds, 30);
        QCOMPARE(s.SoftwareLibPort, 33306);
        QCOMPARE(s.SoftwareLibName, QString("software_lib"));
        QCOMPARE(s.SoftwareLibPassword, QString("vodvodvod"));
        QCOMPARE(s.GateAddress, QString("127.0.0.1"));
    }

    void settingsOverrides()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        writeFile(file, "[General]\nErpDbPort=3307\nErpDbHostForTErpDB=erp.example\nErpDbPassword=\"a;b#c\"\n"
                        "GateAddress=\nSoftwareLibUser=lib\n");
        const TAppSettings s = TAppSettings::load(file);
        QCOMPARE(s.ErpDbPort, 3307);
        QCOMPARE(s.ErpDbPassword, QString("a;b#c"));
        QCOMPARE(s.GateAddress, QString());  // empty: every location passes
        QCOMPARE(s.SoftwareLibUser, QString("lib"));
        // The HTTP host follows the per-operation database host unless set itself.
        QCOMPARE(s.ErpHttpHost, QString("erp.example"));
        QCOMPARE(s.ErpDbHost, QString("127.0.0.1"));
    }

    void unreadableValueNamesSettingAndFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        QTest::newRow("port text") << QByteArray("ErpDbPort=abc") << "ErpDbPort";
        QTest::newRow("port zero") << QByteArray("SoftwareLibPort=0") << "SoftwareLibPort";
        QTest::newRow("port too big") << QByteArray("ErpHttpPort=70000") << "ErpHttpPort";
        QTest::newRow("timeout") << QByteArray("ErpHttpTimeoutSeconds=-5") << "ErpHttpTimeoutSeconds";
    }
    void unreadableValueNamesSettingAndFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        writeFile(file, "[General]\n" + line + "\n");
        try {
            TAppSettings::load(file);
            QFAIL("an unreadable value was accepted");
        } catch (const EAppError &e) {
            QVERIFY2(e.message().contains(key), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(file)), qPrintable(e.message()));
        }
    }

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

QTEST_GUILESS_MAIN(TestAppOptions)
#include "tst_app_options.moc"
