#include "tests/erp/log_watch.h"

#include "erp/dm.h"
#include "erp/erpdb.h"

#include "database/mysql_lib_loader.h"

#include "base/app_settings.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The client library is written from the program's resource into the configuration directory and
// used from there; a file there that differs from the resource (the 32-bit library of the program
// this one replaces, an older build's) is replaced at start. Every case has a configuration folder
// of its own.
class TestClientLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void writtenAtFirstStart();
    void identicalFileIsKept();
    void differentFileIsReplaced_data();
    void differentFileIsReplaced();
    void fileThatCannotBeReplaced();
    void libraryOfAnotherKindIsRefused();
    void clientOfTheOtherFamilyIsRefused();
    void supportedVersions_data();
    void supportedVersions();
    void unwritableFolder_data();
    void unwritableFolder();

private:
    QString libraryPath() const { return TMySQLLibLoader::libraryPath(ConfigDir::path()); }
    // What is in the library's folder besides the library: nothing half-written may stay.
    QStringList libraryFolder() const
    {
        return QDir(QFileInfo(libraryPath()).absolutePath())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QByteArray m_resource;
    std::unique_ptr<QTemporaryDir> m_home;
};

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

void TestClientLibrary::initTestCase()
{
    // Nothing here connects; the defaults only have to be readable.
    AppSettings::install(TAppSettings());
    QFile resource(QStringLiteral(":/LIBMYSQL"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    m_resource = resource.readAll();
    QVERIFY(m_resource.size() > 10000);
}

void TestClientLibrary::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    ConfigDir::setDataHomeForTests(m_home->path());
    QVERIFY(ConfigDir::path().startsWith(m_home->path()));
}

void TestClientLibrary::cleanupTestCase() { ConfigDir::setDataHomeForTests({}); }

void TestClientLibrary::writtenAtFirstStart()
{
    QVERIFY(!QFileInfo::exists(QFileInfo(libraryPath()).absolutePath()));
    {
        TfmDM dm;
        QVERIFY(dm.MySQLLibLoader.enabled());
        QCOMPARE(dm.MySQLLibLoader.libraryName(), libraryPath());
    }
    QVERIFY(libraryPath().endsWith(QStringLiteral("/dblib/mysql/") + TMySQLLibLoader::libraryFileName()));
    QCOMPARE(readFile(libraryPath()), m_resource);
    // Only the library itself: no temporary file next to it.
    QCOMPARE(QDir(QFileInfo(libraryPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{TMySQLLibLoader::libraryFileName()});

    // A TErpDB of the same run finds the file there and loads it too.
    const QDateTime written = QFileInfo(libraryPath()).lastModified();
    {
        TErpDB db;
        QVERIFY(!db.connected());
    }
    QCOMPARE(QFileInfo(libraryPath()).lastModified(), written);
    QCOMPARE(readFile(libraryPath()), m_resource);
}

void TestClientLibrary::identicalFileIsKept()
{
    QVERIFY(writeFile(libraryPath(), m_resource));
    {
        // Days old: a rewrite would show as a new time.
        QFile file(libraryPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    const QDateTime before = QFileInfo(libraryPath()).lastModified();
    const LogWatch log;
    {
        TfmDM dm;
        QVERIFY(dm.MySQLLibLoader.enabled());
        TErpDB db;
    }
    QCOMPARE(QFileInfo(libraryPath()).lastModified(), before);
    QCOMPARE(readFile(libraryPath()), m_resource);
    QCOMPARE(log.count(QStringLiteral("数据库客户端库")), 0);
}

void TestClientLibrary::differentFileIsReplaced_data()
{
    QTest::addColumn<QByteArray>("found");
    // A working library that is not the program's own: an older build's (its bytes and more).
    QTest::newRow("an older build's library") << m_resource + QByteArray("tk-test marker: an older build");
    // The program this one replaces left a 32-bit library of the same name (its image header only).
    QByteArray pe32("MZ");
    pe32.append(58, '\0').append(QByteArray::fromHex("80000000")).append(64, '\0');
    pe32.append("PE\0\0", 4).append(QByteArray::fromHex("4c01")); // IMAGE_FILE_MACHINE_I386
    QTest::newRow("the original program's 32-bit library") << pe32.leftJustified(4096, '\0');
    QTest::newRow("a damaged file") << QByteArray("tk-test marker: a damaged library");
    QTest::newRow("an empty file") << QByteArray();
    QFile other(QStringLiteral(TK_FAKE_MYSQL_CLIENT));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QTest::newRow("a client library of the other family") << other.readAll();
}

void TestClientLibrary::differentFileIsReplaced()
{
    QFETCH(QByteArray, found);
    QVERIFY(writeFile(libraryPath(), found));
    const LogWatch log;
    {
        TfmDM dm;
        QVERIFY(dm.MySQLLibLoader.enabled());
    }
    QCOMPARE(readFile(libraryPath()), m_resource);
    QCOMPARE(libraryFolder(), QStringList{TMySQLLibLoader::libraryFileName()});
    // The log says what was there and what took its place.
    const QStringList lines = log.linesWith(QStringLiteral("数据库客户端库"));
    QCOMPARE(lines.size(), 1);
    const QString oldHash = QString::fromLatin1(QCryptographicHash::hash(found, QCryptographicHash::Sha256).toHex());
    const QString newHash =
        QString::fromLatin1(QCryptographicHash::hash(m_resource, QCryptographicHash::Sha256).toHex());
    QVERIFY2(lines[0].contains(QStringLiteral("[INFO]")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(QDir::toNativeSeparators(libraryPath())), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(QStringLiteral("（%1 字节，SHA-256 %2）").arg(found.size()).arg(oldHash)),
             qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(QStringLiteral("已替换为自带的（SHA-256 %1）").arg(newHash)), qPrintable(lines[0]));

    // The next start uses it as it is.
    const QDateTime replaced = QFileInfo(libraryPath()).lastModified();
    {
        TfmDM dm;
        TErpDB db;
    }
    QCOMPARE(QFileInfo(libraryPath()).lastModified(), replaced);
    QCOMPARE(log.linesWith(QStringLiteral("数据库客户端库")).size(), 1);
}

// Windows keeps a library that a running program has loaded from being replaced (here this test
// program holds the older library, as another running copy would); everywhere, a folder in the
// library's place cannot be replaced by a file. The start stops and says what to close; the file
// stays as it was and nothing is left beside it.
void TestClientLibrary::fileThatCannotBeReplaced()
{
    const QString path = libraryPath();
    QLibrary heldByAnotherCopy;
#if defined(Q_OS_WIN)
    const QByteArray older = m_resource + QByteArray("tk-test marker: an older build");
    QVERIFY(writeFile(path, older));
    heldByAnotherCopy.setFileName(path);
    QVERIFY2(heldByAnotherCopy.load(), qPrintable(heldByAnotherCopy.errorString()));
#else
    QVERIFY(QDir().mkpath(path + QStringLiteral("/in the way")));
#endif
    for (int round = 0; round < 2; ++round) {
        try {
            if (round == 0) {
                TfmDM dm;
            } else {
                TErpDB db;
            }
            QFAIL("a library that could not be replaced was used");
        } catch (const EAppError &e) {
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("与本程序自带的不同，需要替换，但无法替换")),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("请先关闭它，再启动本程序")), qPrintable(e.message()));
        }
    }
#if defined(Q_OS_WIN)
    heldByAnotherCopy.unload();
    QCOMPARE(readFile(path), older);
#else
    QVERIFY(QFileInfo(path).isDir());
#endif
    QCOMPARE(libraryFolder(), QStringList{TMySQLLibLoader::libraryFileName()});
}

void TestClientLibrary::libraryOfAnotherKindIsRefused()
{
    // A real shared library that loads fine but is no MySQL client library, given to the loader
    // (at the library's own path it would be replaced by the program's).
#if defined(Q_OS_WIN)
    const QString otherPath = QStringLiteral("C:/windows/system32/version.dll");
#else
    const QString otherPath = QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")).canonicalFilePath();
#endif
    QFile other(otherPath);
    if (!other.exists())
        QSKIP("no library to stand in for a library of another kind");
    QVERIFY(other.open(QIODevice::ReadOnly));
    const QString copy = m_home->filePath(QStringLiteral("other kind/") + TMySQLLibLoader::libraryFileName());
    QVERIFY(writeFile(copy, other.readAll()));
    TMySQLLibLoader loader;
    loader.setLibraryName(copy);
    try {
        loader.setEnabled(true);
        QFAIL("a library of another kind was accepted");
    } catch (const EAppError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("不是 MySQL 客户端库")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(copy)), qPrintable(e.message()));
    }
    QVERIFY(!loader.enabled());
}

// MySQL's own client library answering the same calls (its 8.0, as the plant's office PCs may
// have) is refused with a message that names both families.
void TestClientLibrary::clientOfTheOtherFamilyIsRefused()
{
    // Debian's Qt MySQL driver is built on MariaDB Connector/C 3 (libmariadb.so.3).
    QCOMPARE(TMySQLLibLoader::driverClient(), QStringLiteral("MariaDB Connector/C 3.x"));
    TMySQLLibLoader loader;
    loader.setLibraryName(QStringLiteral(TK_FAKE_MYSQL_CLIENT));
    try {
        loader.setEnabled(true);
        QFAIL("a client library of the other family was accepted");
    } catch (const EAppError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("是 MySQL 8.0.36")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(TMySQLLibLoader::driverClient()), qPrintable(e.message()));
    }
    QVERIFY(!loader.enabled());
}

void TestClientLibrary::supportedVersions_data()
{
    QTest::addColumn<qulonglong>("version");
    QTest::addColumn<bool>("mariaDbConnector");
    QTest::addColumn<bool>("supported");
    QTest::newRow("Connector/C 3.3.20") << 30320ull << true << true;
    QTest::newRow("Connector/C 3.0.0") << 30000ull << true << true;
    QTest::newRow("Connector/C 2") << 20300ull << true << false;
    QTest::newRow("Connector/C 4") << 40000ull << true << false;
    QTest::newRow("Connector/C with a server number") << 100519ull << true << false;
    // MySQL's own clients: another family, whatever their number.
    QTest::newRow("MySQL 3.23") << 32358ull << false << false;
    QTest::newRow("MySQL 5.5") << 50562ull << false << false;
    QTest::newRow("MySQL 5.6.0") << 50600ull << false << false;
    QTest::newRow("MySQL 8.0") << 80036ull << false << false;
}

void TestClientLibrary::supportedVersions()
{
    QFETCH(qulonglong, version);
    QFETCH(bool, mariaDbConnector);
    QFETCH(bool, supported);
    QCOMPARE(TMySQLLibLoader::isSupportedClient(version, mariaDbConnector), supported);
}

void TestClientLibrary::unwritableFolder_data()
{
    QTest::addColumn<QString>("blocker"); // relative to the configuration folder: a file where a folder belongs
    QTest::newRow("dblib is a file") << "dblib";
    QTest::newRow("mysql is a file") << "dblib/mysql";
}

void TestClientLibrary::unwritableFolder()
{
    QFETCH(QString, blocker);
    const QString blockerPath = QDir(ConfigDir::path()).filePath(blocker);
    const QByteArray blockerBytes("tk-test: in the way");
    QVERIFY(writeFile(blockerPath, blockerBytes));

    for (int round = 0; round < 2; ++round) {
        try {
            if (round == 0) {
                TfmDM dm;
            } else {
                TErpDB db;
            }
            QFAIL("the library could not be written, yet construction succeeded");
        } catch (const EAppError &e) {
            // The message names the folder that could not be made.
            const QString folder = QDir::toNativeSeparators(QFileInfo(libraryPath()).absolutePath());
            QVERIFY2(e.message().contains(folder), qPrintable(e.message()));
        }
    }
    QCOMPARE(readFile(blockerPath), blockerBytes);
    QVERIFY(!QFileInfo::exists(libraryPath()));
    // Nothing half-written anywhere in the configuration folder.
    const QStringList left = QDir(ConfigDir::path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(left, QStringList{QStringLiteral("dblib")});
}

QTEST_GUILESS_MAIN(TestClientLibrary)
#include "tst_client_library.moc"
