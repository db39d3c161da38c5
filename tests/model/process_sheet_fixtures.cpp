/*
 * Keeps scratch rows in the test ERP's tables and runs ERP endpoint emulators for the tests. Rows
 * are written and read over one direct connection and found again for removal by the scratch
 * prefix, so whatever a test adds must carry it or hang on a row that does. For a run against the
 * endpoint, an emulator is started first, its port is handed to the settings object, and the same
 * port then serves to ask which update request arrived. Failures are thrown as exceptions, except
 * in the destructor and the timer handler, which log them.
 */
#include "tests/model/process_sheet_fixtures.h"

#include "base/config_dir.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace ProcessSheetFixtures {

namespace {

const QString ScratchLike = ScratchPrefix + QLatin1Char('%');

} // namespace

// Relies on m_clientLibrary being declared before m_db: members are built in that order, so the
// library is loaded before the connection object exists.
ScratchErp::ClientLibrary::ClientLibrary() { loader.loadFrom(ConfigDir::path()); }

// This clears by prefix, not by owner, so a second instance made while one is in use deletes the
// first one's rows.
ScratchErp::ScratchErp() { removeAll(); }

ScratchErp::~ScratchErp()
{
    // A destructor is noexcept, so an exception leaving it would end the whole test program.
    try {
        removeAll();
    } catch (const std::exception &e) {
        qWarning("removing the scratch rows failed: %s", e.what());
    }
}

int ScratchErp::addSheet(const QString &batchNum, const QString &parametersJson)
{
    // Removal looks for the prefix alone; a sheet without it would stay in the database for good.
    if (!batchNum.startsWith(ScratchPrefix))
        throw std::runtime_error("scratch batch numbers begin with the scratch prefix");
    m_db.exec(QStringLiteral("INSERT INTO ct_technology(batch_num, spec, parameters_json) VALUES(?, ?, ?)"),
              {batchNum, QStringLiteral("40D+20D/12F"),
               parametersJson.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(parametersJson)});
    // LAST_INSERT_ID() is kept per connection, so it must be asked on m_db, and inserts by other
    // clients do not disturb it.
    return m_db.scalar(QStringLiteral("SELECT LAST_INSERT_ID()")).toInt();
}

void ScratchErp::setParameters(int sheetId, const QString &parametersJson)
{
    m_db.exec(QStringLiteral("UPDATE ct_technology SET parameters_json = ? WHERE id = ?"), {parametersJson, sheetId});
}

int ScratchErp::addPlan(int dayOffset, const QList<int> &sheetIds)
{
    // The server does the date arithmetic, so the test machine's clock plays no part: -1 is the
    // server's yesterday. Every plan gets the same plan_no, so only the id tells them apart.
    m_db.exec(QStringLiteral("INSERT INTO ct_plan(date_time, plan_no) VALUES(CURDATE() + INTERVAL ? DAY, ?)"),
              {dayOffset, ScratchPrefix + QStringLiteral("-PLAN")});
    const int planId = m_db.scalar(QStringLiteral("SELECT LAST_INSERT_ID()")).toInt();
    for (const int sheetId : sheetIds)
        m_db.exec(QStringLiteral("INSERT INTO ct_plan_detail(plan_id, plan_action_technology_id) VALUES(?, ?)"),
                  {planId, sheetId});
    return planId;
}

void ScratchErp::removePlans()
{
    // The lines go first, since they are found through their plan's row.
    m_db.exec(
        QStringLiteral("DELETE D FROM ct_plan_detail D JOIN ct_plan P ON P.id = D.plan_id WHERE P.plan_no LIKE ?"),
        {ScratchLike});
    m_db.exec(QStringLiteral("DELETE FROM ct_plan WHERE plan_no LIKE ?"), {ScratchLike});
}

void ScratchErp::removeUsage()
{
    m_db.exec(QStringLiteral("DELETE FROM yt_paper_tube_usage WHERE cy_no LIKE ?"), {ScratchLike});
}

void ScratchErp::removeAll()
{
    removePlans();
    // Catches lines that point at a scratch sheet from a plan without the prefix. It has to run
    // while the sheets still exist, because the join reads their batch_num.
    m_db.exec(
        QStringLiteral("DELETE D FROM ct_plan_detail D JOIN ct_technology T ON T.id = D.plan_action_technology_id "
                       "WHERE T.batch_num LIKE ?"),
        {ScratchLike});
    m_db.exec(QStringLiteral("DELETE FROM ct_technology WHERE batch_num LIKE ?"), {ScratchLike});
    removeUsage();
}

QVariantList ScratchErp::todaysUsage(const QString &cyNo)
{
    const QList<QVariantList> rows = m_db.rows(
        QStringLiteral(
            "SELECT cy_no, double_covered, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z, rec_time IS NOT NULL "
            "FROM yt_paper_tube_usage WHERE cy_no = ? AND apply_date = CURDATE()"),
        {cyNo});
    // value(0) gives an empty list when there is no row, where at(0) would be out of range.
    return rows.value(0);
}

int ScratchErp::usageRowCount(const QString &cyNo)
{
    // Counts rows of all dates, unlike todaysUsage().
    return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no = ?"), {cyNo}).toInt();
}

QVariant ScratchErp::parameter(int sheetId, const QString &key)
{
    return m_db.scalar(QStringLiteral("SELECT fnJsonValue(parameters_json, ?) FROM ct_technology WHERE id = ?"),
                       {key, sheetId});
}

int ScratchErp::tubeWeight(const QString &ptCode)
{
    // The binary collation tells upper from lower case, so "a1" does not find "A1".
    const QVariant weight = m_db.scalar(
        QStringLiteral("SELECT pt_weight FROM yt_paper_tube WHERE pt_code = ? COLLATE utf8mb4_bin"), {ptCode});
    if (!weight.isValid())
        throw std::runtime_error("no such tube in the catalogue: " + ptCode.toStdString());
    return weight.toInt();
}

Emulator::Emulator(const QString &fault)
{
    // Port 0 lets the system pick a free port; the number is known only from the emulator's first
    // line.
    QStringList args{QStringLiteral("--port"),    QStringLiteral("0"),         QStringLiteral("--db-host"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--db-port"), QString::number(TestErp::databasePort()),
                     QStringLiteral("--db-user"), QStringLiteral("root"),      QStringLiteral("--db-name"),
                     QStringLiteral("newcrm")};
    if (!fault.isEmpty())
        args << QStringLiteral("--fault") << fault;
    // Its first line says where it listens (its request log on standard error is of no use here).
    try {
        m_process = std::make_unique<HostProcess::Running>(TestErp::emulatorBinary(), args);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(std::string("the ERP endpoint emulator did not start: ") + e.what());
    }
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:([0-9]+)"));
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(m_process->firstLine()));
    if (!m.hasMatch())
        throw std::runtime_error("the ERP endpoint emulator did not start: " + m_process->firstLine().toStdString());
    m_port = m.captured(1).toInt();
}

EndpointSettings::EndpointSettings(int port, int timeoutSeconds) : m_saved(AppSettings::current())
{
    // Starts from the saved settings, so everything but host, port and timeout stays as it was.
    TAppSettings s = m_saved;
    s.ErpHttpHost = QStringLiteral("127.0.0.1");
    s.ErpHttpPort = port;
    s.ErpHttpTimeoutSeconds = timeoutSeconds;
    AppSettings::install(s);
}

EndpointSettings::~EndpointSettings() { AppSettings::install(m_saved); }

QByteArray lastUpdateQuery(int emulatorPort)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(emulatorPort));
    if (!socket.waitForConnected(5000))
        throw std::runtime_error("cannot reach the emulator: " + socket.errorString().toStdString());
    socket.write("GET /_emulator/last-request HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // The request asks for the connection to be closed, so the end of the answer shows as the
    // socket leaving the connected state.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Takes bytes that arrived together with the close, after which the loop no longer reads.
    answer += socket.readAll();
    const qsizetype bodyStart = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || bodyStart < 0)
        throw std::runtime_error("unexpected answer of the emulator: " + answer.toStdString());
    return answer.mid(bodyStart + 4);
}

void onFirstRequest(int emulatorPort, QObject *context, std::function<void()> action)
{
    // As a child of context the timer dies with it, and action is then never called.
    auto *poll = new QTimer(context);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, emulatorPort, action = std::move(action)] {
        QByteArray last;
        try {
            last = lastUpdateQuery(emulatorPort);
        } catch (const std::exception &e) {
            // No error may leave an event handler: the test then fails on what did not happen.
            qWarning("asking the emulator failed: %s", e.what());
        }
        // Also reached after a failed query, which is thus tried again at the next tick.
        if (last.isEmpty())
            return;
        // Stopped before action runs: if action spins an event loop, another tick would call it
        // twice. deleteLater() keeps the timer, and the running lambda it owns, alive until the
        // handler has returned.
        poll->stop();
        poll->deleteLater();
        // Runs outside the try block, so action must not throw.
        action();
    });
    poll->start();
}

int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot find a free port");
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace ProcessSheetFixtures
