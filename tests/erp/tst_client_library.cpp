#include "erp/dm.h"
#include "erp/erpdb.h"

#include "database/mysql_lib_loader.h"

#include "base/app_settings.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The client library is written from the program's resource into the configuration directory at
// the first start and used from there; these tests give every case a configuration folder of its own.
class TestClientLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writtenAtFirstStart();
    void existingFileIsKept();
    void damagedFileIsNotRepaired();
    void libraryOfAnotherKindIsRefused();
    void clientOfTheOtherFamilyIsRefused();
    void supportedVersions_data();
    void supportedVersions();
    void unwritableFolder_data();
    void unwritableFolder();

private:
    QString libraryPath() const { return TMySQLLibLoader::libraryPath(ConfigDir::path()); }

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
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path()));
    QVERIFY(ConfigDir::path().startsWith(m_home->path()));
}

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

void TestClientLibrary::existingFileIsKept()
{
    // A working library that differs from the resource (a trailer after the image still loads).
    const QByteArray different = m_resource + QByteArray("tk-test marker: not the resource");
    QVERIFY(writeFile(libraryPath(), different));
    {
        TfmDM dm;
        QVERIFY(dm.MySQLLibLoader.enabled());
    }
    {
        TErpDB db;
    }
    QCOMPARE(readFile(libraryPath()), different);
}

void TestClientLibrary::damagedFileIsNotRepaired()
{
    const QByteArray damaged("tk-test marker: a damaged library");
    QVERIFY(writeFile(libraryPath(), damaged));
    try {
        TfmDM dm;
        QFAIL("a damaged library was accepted");
    } catch (const EAppError &e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(libraryPath())), qPrintable(e.message()));
        // It says what to do: the program writes its own library only where no file is.
        QVERIFY2(e.message().contains(QStringLiteral("请删除这个文件后重新启动本程序")), qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(EAppError, TErpDB());
    QCOMPARE(readFile(libraryPath()), damaged);
}

void TestClientLibrary::libraryOfAnotherKindIsRefused()
{
    // A real shared library that loads fine but is no MySQL client library.
    QFile other(QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")).canonicalFilePath());
    if (!other.exists())
        QSKIP("no zlib to stand in for a library of another kind");
    QVERIFY(other.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(libraryPath(), other.readAll()));
    try {
        TfmDM dm;
        QFAIL("a library of another kind was accepted");
    } catch (const EAppError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("不是 MySQL 客户端库")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("请删除这个文件后重新启动本程序")), qPrintable(e.message()));
    }
}

// MySQL's own client library answering the same calls (its 8.0, as the plant's office PCs may
// have) is refused with a message that names both families.
void TestClientLibrary::clientOfTheOtherFamilyIsRefused()
{
    // Debian's Qt MySQL driver is built on MariaDB Connector/C 3 (libmariadb.so.3).
    QCOMPARE(TMySQLLibLoader::driverClient(), QStringLiteral("MariaDB Connector/C 3.x"));
    QFile other(QStringLiteral(TK_FAKE_MYSQL_CLIENT));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(libraryPath(), other.readAll()));
    try {
        TfmDM dm;
        QFAIL("a client library of the other family was accepted");
    } catch (const EAppError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("是 MySQL 8.0.36")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(TMySQLLibLoader::driverClient()), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("请删除这个文件后重新启动本程序")), qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(EAppError, TErpDB());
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
