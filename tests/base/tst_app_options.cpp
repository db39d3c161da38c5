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
        QCOMPARE(s.SoftwareLibReadWriteTimeoutSeconds, 30);
        QCOMPARE(s.GateAddress, QString("127.0.0.1"));
    }

    void settingsOverrides()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        writeFile(file, "[General]\nErpDbPort=3307\nErpDbHostForTErpDB=erp.example\nErpDbPassword=\"a;b#c\"\n"
                        "GateAddress=\nSoftwareLibUser=lib\nSoftwareLibReadWriteTimeoutSeconds=5\n");
        const TAppSettings s = TAppSettings::load(file);
        QCOMPARE(s.ErpDbPort, 3307);
        QCOMPARE(s.ErpDbPassword, QString("a;b#c"));
        QCOMPARE(s.GateAddress, QString()); // empty: every location passes
        QCOMPARE(s.SoftwareLibUser, QString("lib"));
        QCOMPARE(s.SoftwareLibReadWriteTimeoutSeconds, 5);
        // The HTTP host follows the per-operation database host unless set itself.
        QCOMPARE(s.ErpHttpHost, QString("erp.example"));
        QCOMPARE(s.ErpDbHost, QString("127.0.0.1"));
    }

    void textSettingReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("password");
        const QByteArray g = "[General]\n";
        QTest::newRow("comma") << g + "ErpDbPassword=ab,cd\n"
                               << "ab,cd";
        QTest::newRow("commas and blank") << g + "ErpDbPassword=a, b,c\n"
                                          << "a, b,c";
        QTest::newRow("semicolon") << g + "ErpDbPassword=ab;cd\n"
                                   << "ab;cd";
        QTest::newRow("hash") << g + "ErpDbPassword=#ab#\n"
                              << "#ab#";
        QTest::newRow("backslashes") << g + "ErpDbPassword=a\\b\\\\c\\n\\\n"
                                     << "a\\b\\\\c\\n\\";
        QTest::newRow("equals signs") << g + "ErpDbPassword==a=b=\n"
                                      << "=a=b=";
        QTest::newRow("percent and at") << g + "ErpDbPassword=@ByteArray(%41)\n"
                                        << "@ByteArray(%41)";
        QTest::newRow("blanks around =") << g + "ErpDbPassword \t= ab cd \t\n"
                                         << "ab cd";
        QTest::newRow("quoted blanks") << g + "ErpDbPassword=\"  ab cd \"\n"
                                       << "  ab cd ";
        QTest::newRow("quoted quotes") << g + "ErpDbPassword=\"\"a\"b\"\"\n"
                                       << "\"a\"b\"";
        QTest::newRow("one quote") << g + "ErpDbPassword=\"ab\n"
                                   << "\"ab";
        QTest::newRow("quoted, old style") << g + "ErpDbPassword=\"a;b#c\"\n"
                                           << "a;b#c";
        QTest::newRow("empty") << g + "ErpDbPassword=\n"
                               << "";
        QTest::newRow("chinese") << g + "ErpDbPassword=密码,一;二\n"
                                 << "密码,一;二";
        QTest::newRow("windows file") << QByteArray("\xEF\xBB\xBF[General]\r\nErpDbPassword=a,b \r\nErpDbUser=u\r\n")
                                      << "a,b";
        QTest::newRow("key before any section") << QByteArray("ErpDbPassword=a,b\n[Other]\nx=1\n") << "a,b";
        QTest::newRow("other section ignored") << g + "ErpDbPassword=a\n[Other]\nErpDbPassword=b\n"
                                               << "a";
        QTest::newRow("comment lines") << g + ";ErpDbPassword=x\n  # ErpDbPassword=y\nErpDbPassword=z\n"
                                       << "z";
        QTest::newRow("later line wins") << g + "ErpDbPassword=x\nErpDbPassword=y\n"
                                         << "y";
        QTest::newRow("any case") << QByteArray("[general]\nerpdbpassword=a,b\n") << "a,b";
        QTest::newRow("absent: default") << g + "ErpDbUser=u\n"
                                         << "58`58`5`";
    }
    void textSettingReadAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, password);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        writeFile(path, file);
        QCOMPARE(TAppSettings::load(path).ErpDbPassword, password);
        // Every text setting goes the same way.
        QByteArray other = file;
        other.replace("ErpDbPassword", "SoftwareLibPassword").replace("erpdbpassword", "softwarelibpassword");
        writeFile(path, other);
        QCOMPARE(TAppSettings::load(path).SoftwareLibPassword,
                 password == QStringLiteral("58`58`5`") ? QStringLiteral("vodvodvod") : password);
    }

    void unreadableValueNamesSettingAndFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        QTest::newRow("port text") << QByteArray("ErpDbPort=abc") << "ErpDbPort";
        QTest::newRow("port zero") << QByteArray("SoftwareLibPort=0") << "SoftwareLibPort";
        QTest::newRow("port too big") << QByteArray("ErpHttpPort=70000") << "ErpHttpPort";
        QTest::newRow("timeout") << QByteArray("ErpHttpTimeoutSeconds=-5") << "ErpHttpTimeoutSeconds";
        QTest::newRow("store time-out zero")
            << QByteArray("SoftwareLibReadWriteTimeoutSeconds=0") << "SoftwareLibReadWriteTimeoutSeconds";
        QTest::newRow("quoted port text") << QByteArray("ErpDbPort=\"33o6\"") << "ErpDbPort";
        // A value saved in the Chinese ANSI code page (GBK) instead of UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("ErpDbPassword=\xC3\xDC\xC2\xEB") << "ErpDbPassword";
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
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

QTEST_GUILESS_MAIN(TestAppOptions)
#include "tst_app_options.moc"
