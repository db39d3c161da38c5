#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTcpSocket;

// Linux programs the tests start: the sample-data tool, ERP endpoint emulators, the workbook reader.
// A Windows test under wine can start a Unix program but can neither wait for it nor stop it, so
// when the test script has started tools/windows/host_runner.py (TK_TEST_HOST_RUNNER holds its
// port, TK_TEST_HOST_RUNNER_TOKEN its token) the runner runs them; otherwise they are child
// processes. Paths handed to them on wine's drives arrive there as Unix paths.
namespace HostProcess {

struct Result
{
    bool normalExit = false; // ended by itself in time, neither killed nor crashed
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program to its end, killing it after timeoutMs. Throws std::runtime_error when the runner
// does not answer or refuses the program.
Result run(const QString &program, const QStringList &arguments, int timeoutMs);

// A long-running program, started by the constructor, which returns once the program has printed
// its first line on standard output (its standard error is discarded) and throws std::runtime_error
// when it ends first or prints no line within 10 s. The destructor stops it: SIGTERM, SIGKILL 5 s
// later.
class Running
{
public:
    Running(const QString &program, const QStringList &arguments);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    // Without its line end.
    QByteArray firstLine() const { return m_firstLine; }

private:
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTcpSocket> m_runner; // the program lives as long as this connection
    qint64 m_id = 0;
    QByteArray m_firstLine;
};

} // namespace HostProcess
