// Every ERP session waits a bounded time: for a lock another session holds (a backup's LOCK TABLES)
// the server refuses the statement after the session's lock wait, and the connection stays usable;
// for a server that does not answer, the client library gives up after the read time-out. On the
// data module's connection and on a TErpDB, also after the connection was lost and made anew.
#include "tests/support/test_erp.h"

#include "erp/dm.h"
#include "erp/erpdb.h"
#include "erp/error_sentences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A lock wait of one second, a read time-out of three.
const int ReadWriteSeconds = 3;

} // namespace

class TestSessionWaits : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    TAppSettings m_saved;

    static QVariant scalar(TSqlConnection *connection, const QString &sql)
    {
        QSqlQuery q = connection->run(sql);
        return q.next() ? q.value(0) : QVariant();
    }

    // The connection of the row: the data module's ErpDB or a new TErpDB kept in own.
    TSqlConnection *connection(bool erpDb, std::unique_ptr<TErpDB> &own)
    {
        if (erpDb)
            return m_dm->ErpDB;
        own = std::make_unique<TErpDB>();
        return own.get();
    }

    // Loses the connection's session as the row says; the next statement runs on a new one.
    static void lose(TSqlConnection *connection, const QString &loss)
    {
        if (loss.isEmpty())
            return;
        const qint64 before = scalar(connection, u"SELECT CONNECTION_ID()"_s).toLongLong();
        if (loss == u"kill") {
            TestErp::Direct().exec(u"KILL CONNECTION %1"_s.arg(before));
        } else {
            connection->run(u"SET SESSION wait_timeout = 1"_s);
            QTest::qWait(2500);
        }
        // The first statement may report the loss; the next one runs on a new session.
        try {
            scalar(connection, u"SELECT 1"_s);
        } catch (const EDatabaseError &) {
        }
        QVERIFY(scalar(connection, u"SELECT CONNECTION_ID()"_s).toLongLong() != before);
    }

    static void connections_data()
    {
        QTest::addColumn<bool>("erpDb"); // the data module's ErpDB, else a TErpDB
        QTest::addColumn<QString>("loss");
        // ErpDB's client library reconnects by itself; a TErpDB connects afresh at the next statement.
        for (const bool erpDb : {true, false}) {
            const char *name = erpDb ? "ErpDB" : "TErpDB";
            QTest::addRow("%s", name) << erpDb << QString();
            QTest::addRow("%s, killed", name) << erpDb << u"kill"_s;
            QTest::addRow("%s, timed out", name) << erpDb << u"timeout"_s;
        }
    }

private slots:
    void initTestCase()
    {
        m_saved = AppSettings::current();
        TAppSettings settings = m_saved;
        settings.ErpDbReadWriteTimeoutSeconds = ReadWriteSeconds;
        AppSettings::install(settings);
        QCOMPARE(settings.erpDbLockWaitTimeoutSeconds(), 1);
        m_dm = std::make_unique<TfmDM>();
        TestErp::Direct direct;
        direct.exec(u"DROP TABLE IF EXISTS tk_test_waits"_s);
        direct.exec(u"CREATE TABLE tk_test_waits (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB"_s);
    }

    void cleanupTestCase()
    {
        m_dm.reset();
        TestErp::Direct().exec(u"DROP TABLE IF EXISTS tk_test_waits"_s);
        AppSettings::install(m_saved);
    }

    void lockWaitsAreBounded_data() { connections_data(); }
    void lockWaitsAreBounded()
    {
        QFETCH(bool, erpDb);
        QFETCH(QString, loss);
        std::unique_ptr<TErpDB> own;
        TSqlConnection *c = connection(erpDb, own);
        lose(c, loss);
        QCOMPARE(scalar(c, u"SELECT @@SESSION.lock_wait_timeout"_s).toInt(), 1);
        QCOMPARE(scalar(c, u"SELECT @@SESSION.innodb_lock_wait_timeout"_s).toInt(), 1);

        // Another session holds the table, as a backup does.
        TestErp::Direct backup;
        backup.exec(u"LOCK TABLES tk_test_waits WRITE"_s);
        const qint64 session = scalar(c, u"SELECT CONNECTION_ID()"_s).toLongLong();
        QElapsedTimer timer;
        timer.start();
        try {
            c->run(u"INSERT INTO tk_test_waits(id) VALUES(1)"_s);
            QFAIL("the statement did not wait for the lock");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.errorCode(), 1205);
            QVERIFY2(plainErrorText(e).startsWith(u"数据正被其他人修改，请稍后重试\n"_s),
                     qPrintable(plainErrorText(e)));
        }
        const qint64 waited = timer.elapsed();
        QVERIFY2(waited >= 900 && waited < ReadWriteSeconds * 1000, qPrintable(QString::number(waited)));
        backup.exec(u"UNLOCK TABLES"_s);
        // The same session goes on.
        QCOMPARE(scalar(c, u"SELECT CONNECTION_ID()"_s).toLongLong(), session);
        c->run(u"DELETE FROM tk_test_waits"_s);
    }

    // A row another session has written and not yet committed.
    void rowLockWaitsAreBounded()
    {
        TErpDB db;
        TestErp::Direct other;
        other.exec(u"INSERT INTO tk_test_waits(id) VALUES(7)"_s);
        other.exec(u"START TRANSACTION"_s);
        other.exec(u"UPDATE tk_test_waits SET id = 8 WHERE id = 7"_s);
        QElapsedTimer timer;
        timer.start();
        try {
            db.run(u"UPDATE tk_test_waits SET id = 9 WHERE id = 7"_s);
            QFAIL("the statement did not wait for the row");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.errorCode(), 1205);
        }
        QVERIFY2(timer.elapsed() < ReadWriteSeconds * 1000, qPrintable(QString::number(timer.elapsed())));
        other.exec(u"ROLLBACK"_s);
        other.exec(u"DELETE FROM tk_test_waits"_s);
    }

    // A server that does not answer in time: the statement fails and the next one runs on a new
    // session, which again has its time-outs.
    void readsAreBounded_data()
    {
        QTest::addColumn<bool>("erpDb");
        QTest::addColumn<QString>("loss");
        QTest::newRow("ErpDB") << true << QString();
        QTest::newRow("ErpDB, reconnected by the library") << true << u"kill"_s;
        QTest::newRow("TErpDB") << false << QString();
    }
    void readsAreBounded()
    {
        QFETCH(bool, erpDb);
        QFETCH(QString, loss);
        std::unique_ptr<TErpDB> own;
        TSqlConnection *c = connection(erpDb, own);
        lose(c, loss);
        const qint64 session = scalar(c, u"SELECT CONNECTION_ID()"_s).toLongLong();
        QElapsedTimer timer;
        timer.start();
        try {
            scalar(c, u"SELECT SLEEP(15)"_s);
            QFAIL("the statement waited for the server's answer");
        } catch (const EDatabaseError &e) {
            QVERIFY2(isConnectionLostError(e.errorCode()), qPrintable(QString::number(e.errorCode())));
        }
        const qint64 waited = timer.elapsed();
        // The time-out, with room for the library's own retry of a timed-out read.
        QVERIFY2(waited >= ReadWriteSeconds * 1000 - 100 && waited < 14000, qPrintable(QString::number(waited)));
        // The next statement may still report the loss; the one after runs on a new session.
        try {
            scalar(c, u"SELECT 1"_s);
        } catch (const EDatabaseError &) {
        }
        QVERIFY(scalar(c, u"SELECT CONNECTION_ID()"_s).toLongLong() != session);
        QCOMPARE(scalar(c, u"SELECT @@SESSION.lock_wait_timeout"_s).toInt(), 1);
        QElapsedTimer again;
        again.start();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, scalar(c, u"SELECT SLEEP(15)"_s));
        QVERIFY2(again.elapsed() < 14000, qPrintable(QString::number(again.elapsed())));
    }
};

TK_TEST_MAIN_ERP(TestSessionWaits)
#include "tst_session_waits.moc"
