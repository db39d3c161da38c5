// Every session of the program is strict, whatever the server's own mode (the test server runs with
// MySQL 5.6's default, which cuts a too-long value with only a warning): on the data module's
// connection, on a TErpDB, and again after the connection was lost and made anew, also when the
// client library reconnected by itself.
#include "tests/support/test_erp.h"

#include "erp/dm.h"
#include "erp/erpdb.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTest>

#include <memory>

class TestStrictSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;

    static QVariant scalar(TSqlConnection *connection, const QString &sql)
    {
        QSqlQuery q = connection->run(sql);
        return q.next() ? q.value(0) : QVariant();
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        TestErp::Direct direct;
        direct.exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_strict"));
        direct.exec(QStringLiteral("CREATE TABLE tk_test_strict (id INT NOT NULL PRIMARY KEY, txt VARCHAR(5) NULL) "
                                   "ENGINE=InnoDB"));
    }
    void cleanupTestCase()
    {
        m_dm.reset();
        TestErp::Direct().exec(QStringLiteral("DROP TABLE IF EXISTS tk_test_strict"));
    }

    void sessionIsStrict_data()
    {
        QTest::addColumn<bool>("erpDb"); // the data module's ErpDB, else a TErpDB
        QTest::addColumn<QString>("loss");
        // ErpDB's client library reconnects by itself (and would bring back the server's mode); a
        // TErpDB reports the loss once and connects afresh at the next statement.
        for (const bool erpDb : {true, false}) {
            const char *name = erpDb ? "ErpDB" : "TErpDB";
            QTest::addRow("%s", name) << erpDb << QString();
            QTest::addRow("%s, killed", name) << erpDb << QStringLiteral("kill");
            QTest::addRow("%s, timed out", name) << erpDb << QStringLiteral("timeout");
        }
    }
    void sessionIsStrict()
    {
        QFETCH(bool, erpDb);
        QFETCH(QString, loss);
        TestErp::Direct direct;
        QVERIFY2(
            !direct.scalar(QStringLiteral("SELECT @@GLOBAL.sql_mode")).toString().contains(QStringLiteral("STRICT")),
            "the test server should run without a strict mode of its own");
        std::unique_ptr<TErpDB> own;
        TSqlConnection *connection = m_dm->ErpDB;
        if (!erpDb) {
            own = std::make_unique<TErpDB>();
            connection = own.get();
        }
        const qint64 before = scalar(connection, QStringLiteral("SELECT CONNECTION_ID()")).toLongLong();
        if (loss == QLatin1String("kill")) {
            direct.exec(QStringLiteral("KILL CONNECTION %1").arg(before));
        } else if (loss == QLatin1String("timeout")) {
            connection->run(QStringLiteral("SET SESSION wait_timeout = 1"));
            QTest::qWait(2500);
        }
        if (!loss.isEmpty()) {
            // The first statement may report the loss; the next one runs on a new session.
            try {
                scalar(connection, QStringLiteral("SELECT 1"));
            } catch (const EDatabaseError &) {
            }
            QVERIFY(scalar(connection, QStringLiteral("SELECT CONNECTION_ID()")).toLongLong() != before);
        }
        const QString mode = scalar(connection, QStringLiteral("SELECT @@SESSION.sql_mode")).toString();
        QVERIFY2(mode.split(QLatin1Char(',')).contains(QStringLiteral("STRICT_TRANS_TABLES")), qPrintable(mode));
        // What the server had set stays (the program only adds).
        QVERIFY2(mode.split(QLatin1Char(',')).contains(QStringLiteral("NO_ENGINE_SUBSTITUTION")), qPrintable(mode));
        // And the session still speaks all of Unicode, also after the library reconnected by itself.
        QCOMPARE(scalar(connection, QStringLiteral("SELECT @@SESSION.character_set_client")).toString(),
                 QStringLiteral("utf8mb4"));

        // So a value too long for its column is refused, not cut.
        try {
            connection->run(QStringLiteral("INSERT INTO tk_test_strict(id, txt) VALUES(1, :txt)"),
                            {{QStringLiteral("txt"), QStringLiteral("123456")}});
            QFAIL("a value too long for its column was taken");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.errorCode(), 1406);
        }
        QCOMPARE(direct.scalar(QStringLiteral("SELECT COUNT(*) FROM tk_test_strict")).toInt(), 0);
    }
};

TK_TEST_MAIN_ERP(TestStrictSession)
#include "tst_strict_session.moc"
