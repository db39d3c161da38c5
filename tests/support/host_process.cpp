/*
 * Runs programs for the tests either as child processes or through a runner on a local TCP port,
 * chosen by an environment variable each time a program is started. A request to the runner is one
 * line of JSON and so is its answer, with program output carried as base64. A run to the end opens
 * a connection, asks once and drops it. A long-running program keeps its connection, or its child
 * process, in the object, and the destructor uses whichever is there to stop it.
 */
#include "tests/support/host_process.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <stdexcept>

namespace HostProcess {

namespace {

const int FirstLineMs = 10000;
const int StopMs = 5000;
// Beyond the runner's own limits: its answer may come that much later.
const int RunnerSlackMs = 10000;

// A variable that is set but empty still selects the runner; connectToRunner() then throws, so
// there is no silent fallback to a child process.
bool viaRunner() { return qEnvironmentVariableIsSet("TK_TEST_HOST_RUNNER"); }

std::runtime_error runnerError(const QString &text)
{
    return std::runtime_error((QStringLiteral("host runner: ") + text).toStdString());
}

std::unique_ptr<QTcpSocket> connectToRunner()
{
    bool ok = false;
    const int port = qEnvironmentVariable("TK_TEST_HOST_RUNNER").toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        throw runnerError(QStringLiteral("TK_TEST_HOST_RUNNER is not a port"));
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    if (!socket->waitForConnected(RunnerSlackMs))
        throw runnerError(QStringLiteral("cannot connect: ") + socket->errorString());
    return socket;
}

// Sends one request and blocks until a whole answer line is there or waitMs has passed. The
// request is taken by value, so the token goes into a copy. Compact JSON has no line breaks of its
// own, which lets the newline mark the end of the request.
QJsonObject ask(QTcpSocket &socket, QJsonObject request, int waitMs)
{
    request.insert(QStringLiteral("token"), qEnvironmentVariable("TK_TEST_HOST_RUNNER_TOKEN"));
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    const QDeadlineTimer deadline(waitMs);
    // An answer may arrive in pieces, so each wait gets only what is left of the one deadline
    // instead of starting the time afresh.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            throw runnerError(QStringLiteral("no answer: ") + socket.errorString());
    }
    const QJsonDocument answer = QJsonDocument::fromJson(socket.readLine());
    if (!answer.isObject())
        throw runnerError(QStringLiteral("an unreadable answer"));
    return answer.object();
}

QJsonArray commandLine(const QString &program, const QStringList &arguments)
{
    return QJsonArray::fromStringList(QStringList{program} + arguments);
}

QByteArray bytes(const QJsonValue &base64) { return QByteArray::fromBase64(base64.toString().toLatin1()); }

// A program that cannot be started, or is killed after the time, leaves the defaults of Result:
// normalExit false and exitCode -1. Output printed before a kill is still returned.
Result runLocally(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    Result result;
    if (process.waitForFinished(timeoutMs)) {
        result.normalExit = process.exitStatus() == QProcess::NormalExit;
        result.exitCode = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished();
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

Result runThroughRunner(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const std::unique_ptr<QTcpSocket> runner = connectToRunner();
    // The wait on the socket outlasts the program's own limit: with a timeout of 120000 ms it is
    // 130000 ms, so the runner can still report that the time ran out.
    const QJsonObject answer = ask(
        *runner, {{QStringLiteral("run"), commandLine(program, arguments)}, {QStringLiteral("timeout_ms"), timeoutMs}},
        timeoutMs + RunnerSlackMs);
    if (!answer.contains(QStringLiteral("exit")))
        throw runnerError(program + QStringLiteral(": ") + answer.value(QStringLiteral("error")).toString());
    Result result;
    // null: killed after the time or by a signal
    result.normalExit = answer.value(QStringLiteral("exit")).isDouble();
    // A null exit becomes -1, the same value runLocally() gives for a program killed after its
    // time.
    result.exitCode = answer.value(QStringLiteral("exit")).toInt(-1);
    result.standardOutput = bytes(answer.value(QStringLiteral("stdout")));
    result.standardError = bytes(answer.value(QStringLiteral("stderr")));
    return result;
}

} // namespace

Result run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    return viaRunner() ? runThroughRunner(program, arguments, timeoutMs) : runLocally(program, arguments, timeoutMs);
}

Running::Running(const QString &program, const QStringList &arguments)
{
    if (viaRunner()) {
        m_runner = connectToRunner();
        // Waits up to 10000 + 5000 + 10000 = 25000 ms for the answer, which carries the first line
        // as well as the id that the destructor needs.
        const QJsonObject answer = ask(*m_runner, {{QStringLiteral("start"), commandLine(program, arguments)}},
                                       FirstLineMs + StopMs + RunnerSlackMs);
        if (!answer.contains(QStringLiteral("id")))
            throw runnerError(program + QStringLiteral(": ") + answer.value(QStringLiteral("error")).toString());
        m_id = answer.value(QStringLiteral("id")).toInteger();
        m_firstLine = bytes(answer.value(QStringLiteral("line")));
        return;
    }
    m_process = std::make_unique<QProcess>();
    // An unread pipe could fill up and stall the program.
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start(program, arguments);
    QByteArray out;
    const QDeadlineTimer deadline(FirstLineMs);
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || !m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            // Read before kill(), since afterwards the state would be NotRunning in both cases and
            // the message could not tell them apart.
            const bool ended = m_process->state() == QProcess::NotRunning;
            m_process->kill();
            m_process->waitForFinished();
            // A constructor that throws never gets its destructor run, so the program has been
            // ended by this point. The message includes whatever it did print.
            throw std::runtime_error((program +
                                      (ended ? QStringLiteral(" ended before its first line: ")
                                             : QStringLiteral(" printed no line within 10 s: ")) +
                                      QString::fromUtf8(out + m_process->readAllStandardOutput()))
                                         .toStdString());
        }
        out += m_process->readAllStandardOutput();
    }
    // One read can bring more than a line: "4711\nready\n" gives "4711", and the rest is dropped.
    m_firstLine = out.left(out.indexOf('\n'));
}

Running::~Running()
{
    // m_process is null in this mode, so the branch must return before the code below. An
    // exception leaving a destructor would end the test program, hence the catch around the
    // request.
    if (m_runner) {
        // Should the runner not answer, closing the connection stops the program as well.
        try {
            ask(*m_runner, {{QStringLiteral("stop"), m_id}}, StopMs + RunnerSlackMs);
        } catch (const std::exception &) {
        }
        return;
    }
    m_process->terminate();
    if (!m_process->waitForFinished(StopMs)) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

} // namespace HostProcess
