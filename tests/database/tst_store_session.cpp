// The software library's sessions are strict like the program's others, whatever the server's own
// mode: a value too long for its column is refused, not cut.
#include "tests/support/test_erp.h"

#include "database/mysql_lib_loader.h"
#include "database/store_connection.h"

#include "base/config_dir.h"

#include <QCoreApplication>
#include <QTest>

// The loader is a member, so it exists before initTestCase uses it and outlives the connection
// that sessionIsStrict opens.
class TestStoreSession : public QObject
{
    Q_OBJECT

    TMySQLLibLoader m_loader;

    static TStoreSettings storeSettings()
    {
        TStoreSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = TestErp::databasePort();
        s.databaseName = QStringLiteral("software_lib");
        s.user = QStringLiteral("root");
        s.password = TestErp::settings().SoftwareLibPassword;
        s.charset = QStringLiteral("utf8");
        return s;
    }

private slots:
    // Qt Test runs initTestCase once before the tests, so the client library is loaded before the
    // first connection is made.
    void initTestCase() { m_loader.loadFrom(ConfigDir::path()); }

    void sessionIsStrict()
    {
        TStoreConnection connection(storeSettings());
        TStoreQuery mode(connection);
        mode.setSQL(QStringLiteral("SELECT @@SESSION.sql_mode"));
        mode.open();
        QVERIFY(mode.next());
        // sql_mode is a comma-separated list. Splitting it compares whole mode names, where a
        // plain substring search would also accept a longer name.
        const QString modes = QString::fromUtf8(mode.value(0));
        QVERIFY2(modes.split(QLatin1Char(',')).contains(QStringLiteral("STRICT_TRANS_TABLES")), qPrintable(modes));
        mode.close();

        // Both counts go through TestErp::Direct, not the connection under test, so they show what
        // the server holds after the refused insert.
        const int before = TestErp::Direct(QStringLiteral("software_lib"))
                               .scalar(QStringLiteral("SELECT COUNT(*) FROM files"))
                               .toInt();
        TStoreQuery insert(connection);
        insert.setSQL(QStringLiteral("INSERT INTO files(fname, target_os) VALUES(:fname, :target_os)"));
        insert.bindText(QStringLiteral("fname"), QStringLiteral("tk_store_session.exe"));
        // The test relies on 21 characters being more than target_os holds; the short fname keeps
        // the refusal tied to this column.
        insert.bindText(QStringLiteral("target_os"), QString(21, QLatin1Char('W')));
        try {
            insert.execSQL();
            QFAIL("a target system too long for its column was taken");
        } catch (const EDatabaseError &e) {
            // 1406 is MySQL's error for data too long for a column, so a failure for another
            // reason does not pass.
            QCOMPARE(e.errorCode(), 1406);
        }
        QCOMPARE(TestErp::Direct(QStringLiteral("software_lib"))
                     .scalar(QStringLiteral("SELECT COUNT(*) FROM files"))
                     .toInt(),
                 before);
    }
};

TK_TEST_MAIN_ERP(TestStoreSession)
#include "tst_store_session.moc"
