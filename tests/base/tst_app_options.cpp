/*
 * Checks how command line options are recognised, how TAppSettings reads its settings file, and
 * how private the configuration folder is made. Several tests come in pairs: a function ending in
 * _data fills a table, and Qt Test runs the function of the same name once per row, which fetches
 * its columns by name. The settings tests share one path: writeFile() puts exact bytes into a file
 * in a fresh QTemporaryDir, TAppSettings::load() reads it, and the result or the EAppError message
 * is compared.
 */
#include "base/app_error.h"
#include "base/app_options.h"
#include "base/app_settings.h"
#include "base/config_dir.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestAppOptions : public QObject
{
    Q_OBJECT

private slots:
    void adminOption_data()
    {
        // An option counts with one or two dashes; a value after = is taken only with two. Case
        // matters, a slash is no prefix, and the name must match as a whole.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("admin");
        QTest::newRow("-admin") << QStringList{u"-admin"_s} << true;
        QTest::newRow("--admin") << QStringList{u"--admin"_s} << true;
        QTest::newRow("--admin=yes") << QStringList{u"--admin=yes"_s} << true;
        QTest::newRow("--admin=") << QStringList{u"--admin="_s} << true;
        QTest::newRow("among others") << QStringList{u"x"_s, u"--upgrade"_s, u"-admin"_s} << true;
        QTest::newRow("-Admin") << QStringList{u"-Admin"_s} << false;
        QTest::newRow("/admin") << QStringList{u"/admin"_s} << false;
        QTest::newRow("-admin=yes") << QStringList{u"-admin=yes"_s} << false;
        QTest::newRow("--administrator") << QStringList{u"--administrator"_s} << false;
        QTest::newRow("admin") << QStringList{u"admin"_s} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void adminOption()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, admin);
        // hasOption() skips the first argument, so the program name goes in front of each row's
        // list.
        QCOMPARE(AppOptions::hasOption(QStringList{u"tube_keeper"_s} + args, u"admin"_s), admin);
    }

    void programNameIsNotAnOption()
    {
        // The first argument is the program itself, whatever it is called.
        QVERIFY(!AppOptions::hasOption({u"-admin"_s}, u"admin"_s));
    }

    void settingsDefaults()
    {
        QTemporaryDir dir;
        // The file is never created: a missing file gives the defaults and is no error.
        const TAppSettings s = TAppSettings::load(dir.filePath(u"missing.ini"_s));
        QCOMPARE(s.ErpDbPort, 33066);
        QCOMPARE(s.ErpDbName, u"newcrm"_s);
        QCOMPARE(s.ErpDbUser, u"root"_s);
        QCOMPARE(s.ErpDbPassword, u"58`58`5`"_s);
        QCOMPARE(s.ErpDbCharset, u"utf8"_s);
        QCOMPARE(s.ErpDbConnectTimeoutSeconds, 15);
        QCOMPARE(s.ErpDbReadWriteTimeoutSeconds, 30);
        // Follows from the read/write time-out above: 30 gives 10 here, and 4 gives 1 in
        // settingsOverrides. A third, rounded down, fits both.
        QCOMPARE(s.erpDbLockWaitTimeoutSeconds(), 10);
        QCOMPARE(s.ErpHttpPort, 8082);
        QCOMPARE(s.ErpHttpTimeoutSeconds, 30);
        QCOMPARE(s.SoftwareLibPort, 33306);
        QCOMPARE(s.SoftwareLibName, u"software_lib"_s);
        QCOMPARE(s.SoftwareLibPassword, u"vodvodvod"_s);
        QCOMPARE(s.SoftwareLibReadWriteTimeoutSeconds, 30);
        QCOMPARE(s.GateAddress, u"127.0.0.1"_s);
    }

    void settingsOverrides()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"settings.ini"_s);
        // The quotes around the password are to be taken off, while ; and # inside it start no
        // comment.
        writeFile(file, "[General]\nErpDbPort=3307\nErpDbHostForTErpDB=erp.example\nErpDbPassword=\"a;b#c\"\n"
                        "GateAddress=\nSoftwareLibUser=lib\nErpDbCharset=UTF8MB3\nSoftwareLibCharset=utf8mb4\n"
                        "SoftwareLibReadWriteTimeoutSeconds=5\nErpDbReadWriteTimeoutSeconds=4\n"
                        "ErpDbConnectTimeoutSeconds=2\n");
        const TAppSettings s = TAppSettings::load(file);
        QCOMPARE(s.ErpDbPort, 3307);
        QCOMPARE(s.ErpDbPassword, u"a;b#c"_s);
        QCOMPARE(s.GateAddress, QString()); // empty: every location passes
        QCOMPARE(s.SoftwareLibUser, u"lib"_s);
        QCOMPARE(s.ErpDbCharset, u"UTF8MB3"_s);
        QCOMPARE(s.SoftwareLibCharset, u"utf8mb4"_s);
        QCOMPARE(s.SoftwareLibReadWriteTimeoutSeconds, 5);
        QCOMPARE(s.ErpDbReadWriteTimeoutSeconds, 4);
        QCOMPARE(s.ErpDbConnectTimeoutSeconds, 2);
        QCOMPARE(s.erpDbLockWaitTimeoutSeconds(), 1); // a lock wait ends before the read does
        // The HTTP host follows the per-operation database host unless set itself.
        QCOMPARE(s.ErpHttpHost, u"erp.example"_s);
        // ErpDbHost does not follow ErpDbHostForTErpDB and keeps its default.
        QCOMPARE(s.ErpDbHost, u"127.0.0.1"_s);
    }

    void textSettingReadAsWritten_data()
    {
        // The rule behind these rows: the text after the first = is the value, character for
        // character. Only blanks at its ends go, then one pair of enclosing quotes; there are no
        // lists, escapes or comments within a line.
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
        // @ByteArray( ) is the notation QSettings uses for byte arrays, and %41 would be an A in
        // percent encoding; neither is decoded.
        QTest::newRow("percent and at") << g + "ErpDbPassword=@ByteArray(%41)\n"
                                        << "@ByteArray(%41)";
        // Blanks and tabs go before and after the = and at the line's end, but the blank between
        // ab and cd stays.
        QTest::newRow("blanks around =") << g + "ErpDbPassword \t= ab cd \t\n"
                                         << "ab cd";
        QTest::newRow("quoted blanks") << g + "ErpDbPassword=\"  ab cd \"\n"
                                       << "  ab cd ";
        // Exactly one pair comes off, and the quotes inside it stay.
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
        // The UTF-8 mark is not part of the first line, and the blank before CR LF is trimmed like
        // any other at the end.
        QTest::newRow("windows file") << QByteArray("\xEF\xBB\xBF[General]\r\nErpDbPassword=a,b \r\nErpDbUser=u\r\n")
                                      << "a,b";
        QTest::newRow("key before any section") << QByteArray("ErpDbPassword=a,b\n[Other]\nx=1\n") << "a,b";
        QTest::newRow("other section ignored") << g + "ErpDbPassword=a\n[Other]\nErpDbPassword=b\n"
                                               << "a";
        // A comment is a whole line whose first character after blanks is ; or #.
        QTest::newRow("comment lines") << g + ";ErpDbPassword=x\n  # ErpDbPassword=y\nErpDbPassword=z\n"
                                       << "z";
        QTest::newRow("later line wins") << g + "ErpDbPassword=x\nErpDbPassword=y\n"
                                         << "y";
        QTest::newRow("any case") << QByteArray("[general]\nerpdbpassword=a,b\n") << "a,b";
        // The second half of the test recognises this row by its expected value, so both must
        // change together.
        QTest::newRow("absent: default") << g + "ErpDbUser=u\n"
                                         << "58`58`5`";
    }
    void textSettingReadAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, password);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"settings.ini"_s);
        writeFile(path, file);
        QCOMPARE(TAppSettings::load(path).ErpDbPassword, password);
        // Every text setting goes the same way.
        QByteArray other = file;
        // The lower-case replacement is for the "any case" row, which spells the key that way.
        other.replace("ErpDbPassword", "SoftwareLibPassword").replace("erpdbpassword", "softwarelibpassword");
        writeFile(path, other);
        // SoftwareLibPassword has a default of its own, so the row for the absent key expects that
        // one here.
        QCOMPARE(TAppSettings::load(path).SoftwareLibPassword,
                 password == QStringLiteral("58`58`5`") ? QStringLiteral("vodvodvod") : password);
    }

    // How the file itself is written: UTF-16 with its mark (Notepad's "Unicode", PowerShell's ">")
    // is read; NUL characters (UTF-16 without a mark) and a byte-order mark inside a key stop the
    // start with the file's name; a lone CR (old Mac files) ends a line.
    void fileEncodings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("password"); // when read
        QTest::addColumn<QString>("error");    // part of the message when refused
        const QString text = QStringLiteral("[General]\r\nErpDbUser=u\r\nErpDbPassword=密码,1;2\r\n");
        // QStringEncoder writes no byte-order mark unless told to; the rows that need one put it
        // in front themselves.
        const QByteArray le = QStringEncoder(QStringEncoder::Utf16LE)(text);
        const QByteArray be = QStringEncoder(QStringEncoder::Utf16BE)(text);
        QTest::newRow("UTF-16 LE with mark") << "\xFF\xFE" + le << "密码,1;2"
                                             << "";
        QTest::newRow("UTF-16 BE with mark") << "\xFE\xFF" + be << "密码,1;2"
                                             << "";
        // The emoji lies outside the 16-bit range and takes two UTF-16 units, which must come back
        // as one character.
        QTest::newRow("UTF-16 LE, LF only")
            << "\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(u"ErpDbPassword=a😀b\n"_s)) << "a😀b"
            << "";
        QTest::newRow("lone CR ends a line") << QByteArray("[General]\rErpDbUser=u\rErpDbPassword=a,b\r") << "a,b"
                                             << "";
        QTest::newRow("CR, LF and CR LF mixed") << QByteArray("ErpDbUser=u\rErpDbName=n\nErpDbPassword=c\r\n") << "c"
                                                << "";
        // Each ASCII character becomes one byte and a NUL, so the first line already holds one.
        QTest::newRow("UTF-16 LE without mark") << le << ""
                                                << "第 1 行含有 NUL 字符";
        QTest::newRow("UTF-16 BE without mark") << be << ""
                                                << "第 1 行含有 NUL 字符";
        QTest::newRow("UTF-16 cut after an odd byte") << "\xFF\xFE" + le + "\x41"
                                                      << ""
                                                      << "不是完整的 UTF-16 文本";
        // chopped(2) drops the emoji's second unit: the byte count stays even, but half a
        // surrogate pair remains.
        QTest::newRow("UTF-16 cut inside a surrogate pair")
            << "\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(u"ErpDbPassword=a😀"_s)).chopped(2) << ""
            << "不是完整的 UTF-16 文本";
        QTest::newRow("NUL in a UTF-16 key")
            << "\xFF\xFE" +
                   QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(u"ErpDbUser=u\r\nErpDb\0Password=x\r\n"_s))
            << ""
            << "第 2 行含有 NUL 字符";
        // The NUL is added as a char, since a QByteArray built from a plain literal ends at the
        // first NUL.
        QTest::newRow("NUL byte in a UTF-8 value") << QByteArray("ErpDbPassword=ab") + '\0' + "cd\n"
                                                   << ""
                                                   << "第 1 行含有 NUL 字符";
        // The literal is split because \xBF followed by E would be read as one longer hex escape.
        QTest::newRow("mark inside a key, UTF-8") << QByteArray("[General]\n\xEF\xBB\xBF"
                                                                "ErpDbPassword=x\n")
                                                  << ""
                                                  << "第 2 行的键名中含有看不见的字节顺序标记";
        // The first mark names the encoding and is used up; the second is left as part of the key.
        QTest::newRow("second mark, UTF-16")
            << "\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(u"\uFEFFErpDbPassword=x"_s)) << ""
            << "第 1 行的键名中含有看不见的字节顺序标记";
        // A mark belongs only at the start of the file; joining two files end to end can put one
        // here.
        QTest::newRow("mark in front of the section")
            << QByteArray("ErpDbUser=u\n\xEF\xBB\xBF[General]\nErpDbPassword=x\n") << ""
            << "第 2 行的键名中含有看不见的字节顺序标记";
        // A mark inside a value is text like any other.
        QTest::newRow("mark inside a value") << QByteArray("ErpDbPassword=a\xEF\xBB\xBF"
                                                           "b\n")
                                             << u"a\uFEFFb"_s << "";
    }
    void fileEncodings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"settings.ini"_s);
        writeFile(path, file);
        // A row expects either a password or an error. An empty error means load() must return;
        // otherwise it must throw, and the message has to hold both the given part and the path in
        // the platform's notation.
        try {
            const TAppSettings s = TAppSettings::load(path);
            QVERIFY2(error.isEmpty(), "the file was read");
            QCOMPARE(s.ErpDbPassword, password);
        } catch (const EAppError &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
        }
    }

    // Host settings as the client libraries take them; brackets around an IPv6 address (as a URL
    // writes it) are taken off, and the HTTP host follows the per-operation database host.
    void hostSettings_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("dbHost");
        QTest::addColumn<QString>("httpHost");
        QTest::newRow("IPv4") << QByteArray("ErpDbHostForTErpDB=192.168.10.5") << "192.168.10.5"
                              << "192.168.10.5";
        QTest::newRow("host name") << QByteArray("ErpDbHostForTErpDB=erp-01.plant") << "erp-01.plant"
                                   << "erp-01.plant";
        QTest::newRow("IPv6") << QByteArray("ErpDbHostForTErpDB=fd00::5") << "fd00::5"
                              << "fd00::5";
        QTest::newRow("IPv6 in brackets") << QByteArray("ErpDbHostForTErpDB=[fd00::5]") << "fd00::5"
                                          << "fd00::5";
        // With only ErpHttpHost set, the HTTP host no longer follows, and the database host keeps
        // its default.
        QTest::newRow("HTTP host of its own") << QByteArray("ErpHttpHost=[::1]") << "127.0.0.1"
                                              << "::1";
    }
    void hostSettings()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, dbHost);
        QFETCH(QString, httpHost);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"settings.ini"_s);
        writeFile(file, "[General]\n" + line + "\n");
        const TAppSettings s = TAppSettings::load(file);
        QCOMPARE(s.ErpDbHostForTErpDB, dbHost);
        QCOMPARE(s.ErpHttpHost, httpHost);
    }

    void unreadableValueNamesSettingAndFile_data()
    {
        // Each row is one line that load() must refuse instead of falling back to a default; key
        // is what the message must name.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        QTest::newRow("port text") << QByteArray("ErpDbPort=abc") << "ErpDbPort";
        QTest::newRow("port zero") << QByteArray("SoftwareLibPort=0") << "SoftwareLibPort";
        QTest::newRow("port too big") << QByteArray("ErpHttpPort=70000") << "ErpHttpPort";
        QTest::newRow("timeout") << QByteArray("ErpHttpTimeoutSeconds=-5") << "ErpHttpTimeoutSeconds";
        QTest::newRow("store time-out zero")
            << QByteArray("SoftwareLibReadWriteTimeoutSeconds=0") << "SoftwareLibReadWriteTimeoutSeconds";
        // Below 3 seconds no lock wait would end before the read that waits for it.
        QTest::newRow("ERP time-out too short")
            << QByteArray("ErpDbReadWriteTimeoutSeconds=2") << "ErpDbReadWriteTimeoutSeconds";
        QTest::newRow("ERP time-out too long")
            << QByteArray("ErpDbReadWriteTimeoutSeconds=601") << "ErpDbReadWriteTimeoutSeconds";
        QTest::newRow("ERP connect time-out zero")
            << QByteArray("ErpDbConnectTimeoutSeconds=0") << "ErpDbConnectTimeoutSeconds";
        QTest::newRow("ERP connect time-out too long")
            << QByteArray("ErpDbConnectTimeoutSeconds=301") << "ErpDbConnectTimeoutSeconds";
        // The quotes come off as they do for text, but a letter o stands between the digits, so
        // this is no number.
        QTest::newRow("quoted port text") << QByteArray("ErpDbPort=\"33o6\"") << "ErpDbPort";
        // A value saved in the Chinese ANSI code page (GBK) instead of UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("ErpDbPassword=\xC3\xDC\xC2\xEB") << "ErpDbPassword";
        // The driver sends and reads UTF-8: another client character set would garble every Chinese text.
        QTest::newRow("charset gbk") << QByteArray("ErpDbCharset=gbk") << "ErpDbCharset";
        QTest::newRow("charset latin1") << QByteArray("SoftwareLibCharset=latin1") << "SoftwareLibCharset";
        QTest::newRow("charset empty") << QByteArray("ErpDbCharset=") << "ErpDbCharset";
        // A host is a host: its port has a setting of its own.
        QTest::newRow("host with port") << QByteArray("ErpDbHost=192.168.10.5:3306") << "ErpDbHost";
        // Brackets are accepted around an address alone, as in hostSettings, but not with a port
        // behind them.
        QTest::newRow("IPv6 with port") << QByteArray("SoftwareLibHost=[fd00::6]:3306") << "SoftwareLibHost";
        QTest::newRow("URL as host") << QByteArray("ErpHttpHost=http://192.168.10.5/") << "ErpHttpHost";
        QTest::newRow("blank in host") << QByteArray("ErpDbHostForTErpDB=erp server") << "ErpDbHostForTErpDB";
        QTest::newRow("user in host") << QByteArray("SoftwareLibHost=root@192.168.10.6") << "SoftwareLibHost";
        QTest::newRow("empty host") << QByteArray("ErpDbHost=") << "ErpDbHost";
    }
    void unreadableValueNamesSettingAndFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"settings.ini"_s);
        writeFile(file, "[General]\n" + line + "\n");
        try {
            TAppSettings::load(file);
            // QFAIL records the failure and returns, so the catch block runs only when load()
            // threw. An exception of another type is not caught here and fails the test.
            QFAIL("an unreadable value was accepted");
        } catch (const EAppError &e) {
            QVERIFY2(e.message().contains(key), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(file)), qPrintable(e.message()));
        }
    }

    // The folder holds the passwords: made for this user alone, and closed when an earlier start
    // left it open to others.
    void configurationFolderIsPrivate()
    {
#if defined(Q_OS_UNIX)
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        // On Unix the folder lies under XDG_DATA_HOME, so pointing that at a temporary folder
        // keeps the user's real configuration out of the test.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        // A failing QCOMPARE returns at once; the guard puts the old value back on that way out
        // too.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldHome); });
        const QString dir = ConfigDir::ensure();
        QCOMPARE(dir, home.path() + u"/澜禾纺材集团/筒芯管家/"_s);
        const QFileDevice::Permissions ownerOnly =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        // permissions() also reports the rights of the current user in the User flags. They are
        // masked out, as ownerOnly has only Owner flags and the comparison would fail otherwise.
        const auto mode = [](const QString &path) {
            return QFileInfo(path).permissions() &
                   ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        };
        QCOMPARE(mode(dir), ownerOnly);
        QCOMPARE(mode(home.path() + u"/澜禾纺材集团"_s), ownerOnly);
        QCOMPARE(ConfigDir::ensure(), dir); // a second start finds it

        // Opens the folder to 0755, so that the next ensure() has something to close.
        QVERIFY(QFile::setPermissions(dir, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                               QFileDevice::ReadOther | QFileDevice::ExeOther));
        ConfigDir::ensure();
        QCOMPARE(mode(dir), ownerOnly);
#else
        QSKIP("the per-user LocalAppData folder is private already");
#endif
    }

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        // Opened without QIODevice::Text, so CR and LF reach the disk unchanged on every platform.
        // The file is closed when f goes out of scope, before the caller loads it.
        QFile f(path);
        // A failing QVERIFY here marks the test as failed but leaves only this helper; the caller
        // goes on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is there
// because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAppOptions)
#include "tst_app_options.moc"
