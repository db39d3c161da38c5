// Connecting to an ERP server that accepts and never says a word (as one behind a firewall that
// drops the packets never answers): every ERP connection gives up after the connect time-out of the
// settings with a plain sentence, and meanwhile the program's event loop keeps running.
#include "erp/background_erpdb.h"
#include "erp/dm.h"
#include "erp/erpdb.h"
#include "erp/error_sentences.h"

#include "base/app_settings.h"
#include "base/background_work.h"
#include "base/config_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

enum class Connection { DataModule, PerOperation, Background };

} // namespace

Q_DECLARE_METATYPE(Connection)

class TestConnectTimeout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void useWhileConnectingIsRefused();

private:
    // Runs connect and answers the error it throws, its time and the timer's ticks meanwhile.
    QString failedConnect(const std::function<void()> &connect, qint64 *tookMs, int *ticks);

    std::unique_ptr<QTemporaryDir> m_home;
    QTcpServer m_silent; // accepts (the system does) and never sends the server's greeting
    QList<QTcpSocket *> m_accepted;
};

void TestConnectTimeout::initTestCase()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path()));
    QVERIFY(ConfigDir::path().startsWith(m_home->path()));
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
    // Held open, said nothing to.
    connect(&m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_silent.nextPendingConnection())
            m_accepted << socket;
    });

    TAppSettings s;
    s.ErpDbHost = s.ErpDbHostForTErpDB = QStringLiteral("127.0.0.1");
    s.ErpDbPort = m_silent.serverPort();
    s.ErpDbConnectTimeoutSeconds = 2;
    AppSettings::install(s);

    // As the program's start installs it (widgets/), without widgets: an event loop serves the wait.
    setWaiter([](TPendingWork &work) {
        QEventLoop loop;
        QObject::connect(&work, &TPendingWork::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (!work.isFinished())
            loop.exec();
    });
}

void TestConnectTimeout::cleanupTestCase()
{
    setWaiter({});
    qDeleteAll(m_accepted);
}

QString TestConnectTimeout::failedConnect(const std::function<void()> &connect, qint64 *tookMs, int *ticks)
{
    *ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [ticks] { ++*ticks; });
    ticker.start();
    QElapsedTimer took;
    took.start();
    QString text;
    try {
        connect();
        text = QStringLiteral("<connected>");
    } catch (const std::exception &e) {
        text = plainExceptionText(e);
    }
    *tookMs = took.elapsed();
    return text;
}

void TestConnectTimeout::silentServerTimesOut_data()
{
    QTest::addColumn<Connection>("connection");
    QTest::newRow("ErpDB of the data module") << Connection::DataModule;
    QTest::newRow("TErpDB of one operation") << Connection::PerOperation;
    QTest::newRow("TErpDB on its own thread") << Connection::Background;
}

void TestConnectTimeout::silentServerTimesOut()
{
    QFETCH(Connection, connection);
    std::unique_ptr<TfmDM> dm;
    std::unique_ptr<TErpDB> db;
    std::unique_ptr<TBackgroundErpDB> background;
    std::function<void()> connect;
    switch (connection) {
    case Connection::DataModule:
        dm = std::make_unique<TfmDM>();
        connect = [&dm] { dm->ErpDB->open(); };
        break;
    case Connection::PerOperation:
        db = std::make_unique<TErpDB>();
        connect = [&db] { db->open(); };
        break;
    case Connection::Background:
        background = std::make_unique<TBackgroundErpDB>();
        connect = [&background] { background->run([](TErpDB &c) { c.open(); }); };
        break;
    }

    qint64 tookMs = 0;
    int ticks = 0;
    const QString text = failedConnect(connect, &tookMs, &ticks);
    const QString sentence =
        QStringLiteral(
            "ERP 数据库服务器 127.0.0.1:%1 在 2 秒内没有应答，无法连接（服务器可能没有开机，或网络不通），请稍后重试")
            .arg(m_silent.serverPort());
    QVERIFY2(text.startsWith(sentence + u'\n'), qPrintable(text));
    // The time-out of the settings, not the library's own or the former five minutes.
    QVERIFY2(tookMs >= 1800 && tookMs < 6000, qPrintable(QString::number(tookMs)));
    // The timer of the window kept firing: about 40 ticks in two seconds.
    QVERIFY2(ticks >= 15, qPrintable(QString::number(ticks)));

    // The next use tries again, as after any failed connect.
    const QString again = failedConnect(connect, &tookMs, &ticks);
    QVERIFY2(again.startsWith(sentence), qPrintable(again));
}

// What an event served while the connection connects does with that very connection: it is told to
// wait, and the connection is left to the connect.
void TestConnectTimeout::useWhileConnectingIsRefused()
{
    TErpDB db;
    QString meanwhile;
    bool connectedMeanwhile = true;
    QTimer::singleShot(200, &db, [&] {
        connectedMeanwhile = db.connected();
        try {
            db.run(QStringLiteral("SELECT 1"));
            meanwhile = QStringLiteral("<ran>");
        } catch (const std::exception &e) {
            meanwhile = plainExceptionText(e);
        }
        try {
            db.close();
        } catch (const std::exception &e) {
            meanwhile += u'|' + plainExceptionText(e);
        }
        db.closeForced();
    });
    qint64 tookMs = 0;
    int ticks = 0;
    const QString text = failedConnect([&db] { db.open(); }, &tookMs, &ticks);
    QVERIFY2(text.contains(QStringLiteral("在 2 秒内没有应答")), qPrintable(text));
    QVERIFY(!connectedMeanwhile);
    QCOMPARE(meanwhile, QStringLiteral("正在连接数据库服务器，请稍候再试|正在连接数据库服务器，请稍候再试"));
    QVERIFY(!db.connected());
}

QTEST_GUILESS_MAIN(TestConnectTimeout)
#include "tst_connect_timeout.moc"
