// Single instance with real processes: every copy of instance_probe decides on its own whether it
// is first, exactly as the program does at start.

#include "shell/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#if defined(Q_OS_UNIX)
#include <signal.h>
#endif

namespace {

constexpr int kStartMs = 10000; // generous: the machine is shared
const QString kProbeName = QStringLiteral("instance_probe");

// One probe process and its stdout, read line by line with bounded waits.
class Probe
{
public:
    Probe(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kStartMs);
        }
    }

    // The next line of output, or a null string when none came in time.
    QString nextLine(int timeoutMs = kStartMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine()) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0 || !m_process.waitForReadyRead(static_cast<int>(left)))
                break;
        }
        if (!m_process.canReadLine())
            return {};
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }

    // The parameters of the next hand-over this (first) probe reports; fails the test otherwise.
    QStringList nextHandover()
    {
        const QString line = nextLine();
        if (!line.startsWith(QStringLiteral("handover "))) {
            qWarning("expected a hand-over, got \"%s\"", qPrintable(line));
            return {QStringLiteral("<no hand-over>")};
        }
        QStringList params;
        for (const QJsonValue &v : QJsonDocument::fromJson(line.mid(9).toUtf8()).array())
            params.append(v.toString());
        return params;
    }

    bool finishes(int timeoutMs = kStartMs)
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handoverReachesFirstInstance();
    void fileNameDecidesInstance_data();
    void fileNameDecidesInstance();
    void recoversAfterKill();
    void concurrentStartsElectOneFirst();
    void handoversWaitForDelivery();
    void busyFirstTakesHandoversLater();
    void startingFirstFindsEarlierHandovers();

private:
    std::unique_ptr<Probe> startProbe(const QStringList &args = {}, const QString &program = INSTANCE_PROBE_PATH)
    {
        return std::make_unique<Probe>(program, args, m_env);
    }
    QString copyProbe(const QString &folder, const QString &fileName)
    {
        const QString dir = m_dir->filePath(folder);
        QDir().mkpath(dir);
        const QString target = QDir(dir).filePath(fileName);
        if (!QFile::exists(target) && !QFile::copy(QStringLiteral(INSTANCE_PROBE_PATH), target))
            qWarning("cannot copy the probe to %s", qPrintable(target));
        return target;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_env;
    QByteArray m_oldRuntimeDir;
};

void TestSingleInstance::init()
{
    // Each test meets in a folder of its own, so parallel runs and earlier failures cannot interfere.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    m_env.insert(QStringLiteral("TMPDIR"), m_dir->path());
    // This process computes the same names when it plays an instance itself.
    m_oldRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
}

void TestSingleInstance::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_oldRuntimeDir);
    m_dir.reset();
}

void TestSingleInstance::handoverReachesFirstInstance()
{
    auto first = startProbe();
    QCOMPARE(first->nextLine(), QStringLiteral("first"));

    const QStringList args{QStringLiteral("--admin"), QStringLiteral("带 空格 的参数"), QString(),
                           QStringLiteral("-x=1")};
    auto second = startProbe(args);
    QCOMPARE(second->nextLine(), QStringLiteral("second"));
    QVERIFY(second->finishes());
    QCOMPARE(second->process().exitCode(), 0);
    QCOMPARE(first->nextHandover(), args);

    // A clean end leaves neither socket nor lock behind.
    auto quit = startProbe({QStringLiteral("quit-probe")});
    QCOMPARE(quit->nextLine(), QStringLiteral("second"));
    QCOMPARE(first->nextHandover(), QStringList{QStringLiteral("quit-probe")});
    QVERIFY(first->finishes());
    QCOMPARE(first->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->process().exitCode(), 0);
    const TSingleInstance names(kProbeName);
    QVERIFY(!QFile::exists(names.lockFileName()));
    QCOMPARE(QDir(names.handoverFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());

    auto next = startProbe();
    QCOMPARE(next->nextLine(), QStringLiteral("first"));
}

void TestSingleInstance::fileNameDecidesInstance_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("same name, other folder") << "b" << kProbeName << "second";
    QTest::newRow("other name, same folder") << "a"
                                             << "renamed_probe"
                                             << "first";
    QTest::newRow("other name, other folder") << "b"
                                              << "renamed_probe"
                                              << "first";
}

void TestSingleInstance::fileNameDecidesInstance()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);

    auto original = startProbe({}, copyProbe(QStringLiteral("a"), kProbeName));
    QCOMPARE(original->nextLine(), QStringLiteral("first"));

    auto copy = startProbe({QStringLiteral("from-copy")}, copyProbe(folder, fileName));
    QCOMPARE(copy->nextLine(), expected);
    if (expected == QStringLiteral("second")) {
        QCOMPARE(original->nextHandover(), QStringList{QStringLiteral("from-copy")});
    } else {
        // An independent copy is itself the target of its own later copies.
        auto again = startProbe({QStringLiteral("again")}, copyProbe(folder, fileName));
        QCOMPARE(again->nextLine(), QStringLiteral("second"));
        QCOMPARE(copy->nextHandover(), QStringList{QStringLiteral("again")});
    }
    QCOMPARE(original->process().state(), QProcess::Running);
}

void TestSingleInstance::recoversAfterKill()
{
    auto killed = startProbe();
    QCOMPARE(killed->nextLine(), QStringLiteral("first"));
    killed->process().kill(); // SIGKILL: nothing is cleaned up
    QVERIFY(killed->finishes());

    const TSingleInstance names(kProbeName);
    QVERIFY2(QFile::exists(names.lockFileName()), "the killed instance should have left its lock behind");

    auto successor = startProbe();
    QCOMPARE(successor->nextLine(), QStringLiteral("first"));
    auto second = startProbe({QStringLiteral("after-kill")});
    QCOMPARE(second->nextLine(), QStringLiteral("second"));
    QCOMPARE(successor->nextHandover(), QStringList{QStringLiteral("after-kill")});
}

void TestSingleInstance::concurrentStartsElectOneFirst()
{
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 4; ++i)
        probes.push_back(startProbe({QStringLiteral("n%1").arg(i)}));

    Probe *first = nullptr;
    QStringList expectedHandovers;
    for (int i = 0; i < 4; ++i) {
        const QString line = probes[i]->nextLine();
        if (line == QStringLiteral("first")) {
            QVERIFY2(!first, "two processes both believe they are first");
            first = probes[i].get();
        } else {
            QCOMPARE(line, QStringLiteral("second"));
            expectedHandovers.append(QStringLiteral("n%1").arg(i));
        }
    }
    QVERIFY(first);

    QStringList received;
    for (int i = 0; i < 3; ++i)
        received += first->nextHandover();
    received.sort();
    QCOMPARE(received, expectedHandovers);
}

void TestSingleInstance::handoversWaitForDelivery()
{
    TSingleInstance instance(kProbeName);
    QVERIFY(instance.start({QStringLiteral("own")}));
    QVERIFY(instance.isServer());
    QSignalSpy delivered(&instance, &TSingleInstance::OnServerReceivedParams);

    auto second = startProbe({QStringLiteral("one")});
    QSignalSpy finished(&second->process(), &QProcess::finished);
    QVERIFY(finished.wait(kStartMs)); // this event loop serves the connection meanwhile
    QCOMPARE(second->nextLine(), QStringLiteral("second"));
    auto third = startProbe({QStringLiteral("two"), QStringLiteral("2")});
    QSignalSpy finished3(&third->process(), &QProcess::finished);
    QVERIFY(finished3.wait(kStartMs));

    QCOMPARE(delivered.count(), 0); // queued, not delivered: only the idle tick delivers
    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 2);
    QCOMPARE(delivered.at(0).at(0).toStringList(), QStringList{QStringLiteral("one")});
    QCOMPARE(delivered.at(1).at(0).toStringList(), (QStringList{QStringLiteral("two"), QStringLiteral("2")}));
    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 2);
}

void TestSingleInstance::busyFirstTakesHandoversLater()
{
#if defined(Q_OS_UNIX)
    auto first = startProbe();
    QCOMPARE(first->nextLine(), QStringLiteral("first"));
    // Stopped, the first copy runs no event loop at all, as during a long import or a slow statement.
    const auto pid = static_cast<pid_t>(first->process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });

    QElapsedTimer clock;
    clock.start();
    for (const QString &arg : {QStringLiteral("while-busy-1"), QStringLiteral("while-busy-2")}) {
        auto later = startProbe({arg});
        QCOMPARE(later->nextLine(), QStringLiteral("second"));
        QVERIFY(later->finishes());
        QCOMPARE(later->process().exitCode(), 0);
    }
    QVERIFY2(clock.elapsed() < 5000, "a later copy must not wait for a busy first copy");

    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QCOMPARE(first->nextHandover(), QStringList{QStringLiteral("while-busy-1")});
    QCOMPARE(first->nextHandover(), QStringList{QStringLiteral("while-busy-2")});
#else
    QSKIP("stops the first copy with SIGSTOP");
#endif
}

void TestSingleInstance::startingFirstFindsEarlierHandovers()
{
    // A live process (this one) holds the lock, as a first copy that is still creating its window.
    const TSingleInstance names(kProbeName);
    auto lock = std::make_unique<QLockFile>(names.lockFileName());
    QVERIFY(lock->tryLock(0));

    auto probe = startProbe({QStringLiteral("early"), QStringLiteral("带 空格")});
    QCOMPARE(probe->nextLine(), QStringLiteral("second"));
    QVERIFY(probe->finishes());
    QCOMPARE(probe->process().exitCode(), 0);

    // Something that is not a hand-over is dropped on the way.
    QFile junk(QDir(names.handoverFolder()).filePath(QStringLiteral("0-junk.handover")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a command line");
    junk.close();

    lock.reset();
    TSingleInstance instance(kProbeName);
    QVERIFY(instance.start({QStringLiteral("own")}));
    QSignalSpy delivered(&instance, &TSingleInstance::OnServerReceivedParams);
    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).toStringList(), (QStringList{QStringLiteral("early"), QStringLiteral("带 空格")}));
    QCOMPARE(QDir(names.handoverFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
