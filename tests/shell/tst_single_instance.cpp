// Single instance with real processes: every copy of instance_probe decides on its own whether it
// is first, exactly as the program does at start.

#include "shell/single_instance.h"

#include "base/config_dir.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
// The probe's executable file name, which names its instance.
const QString kProbeName = QFileInfo(QStringLiteral(INSTANCE_PROBE_PATH)).fileName();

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
        // The probe's standard output is text: its lines end in CR LF on Windows.
        QByteArray line = m_process.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return QString::fromUtf8(line);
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
    void brieflyBusyFirstTakesTheHandover();
    void hungFirstIsReported();
    void lockFreedWhileWaitingMakesTheLaterCopyFirst();
    void startingFirstFindsEarlierHandovers();
    void leftoverPartialFilesAreRemoved();

private:
    std::unique_ptr<Probe> startProbe(const QStringList &args = {},
                                      const QString &program = QStringLiteral(INSTANCE_PROBE_PATH))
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

    // The hand-overs waiting in the folder of the probe's name.
    static QStringList waitingHandovers()
    {
        const TSingleInstance names(kProbeName);
        return QDir(names.handoverFolder()).entryList({QStringLiteral("*.handover")}, QDir::Files | QDir::Hidden);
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
#if defined(Q_OS_WIN)
    // Windows' copies meet in the configuration folder, which the program's start makes; what an
    // earlier case left there goes.
    ConfigDir::ensure();
    QVERIFY(QDir(TSingleInstance(kProbeName).handoverFolder()).removeRecursively());
#endif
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
    QCOMPARE(instance.start({QStringLiteral("own")}), TSingleInstance::StartResult::First);
    QVERIFY(instance.isServer());
    QSignalSpy delivered(&instance, &TSingleInstance::OnServerReceivedParams);

    // Later copies wait for their hand-overs to be taken; only the idle tick takes them.
    auto second = startProbe({QStringLiteral("one")});
    QVERIFY(QTest::qWaitFor([] { return waitingHandovers().size() == 1; }, kStartMs));
    auto third = startProbe({QStringLiteral("two"), QStringLiteral("2")});
    QVERIFY(QTest::qWaitFor([] { return waitingHandovers().size() == 2; }, kStartMs));
    QCOMPARE(delivered.count(), 0);
    QCOMPARE(second->process().state(), QProcess::Running);

    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 2);
    QCOMPARE(delivered.at(0).at(0).toStringList(), QStringList{QStringLiteral("one")});
    QCOMPARE(delivered.at(1).at(0).toStringList(), (QStringList{QStringLiteral("two"), QStringLiteral("2")}));
    for (Probe *later : {second.get(), third.get()}) {
        QCOMPARE(later->nextLine(), QStringLiteral("second"));
        QVERIFY(later->finishes());
        QCOMPARE(later->process().exitCode(), 0);
    }
    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 2);
}

void TestSingleInstance::brieflyBusyFirstTakesTheHandover()
{
#if defined(Q_OS_UNIX)
    auto first = startProbe();
    QCOMPARE(first->nextLine(), QStringLiteral("first"));
    // Stopped, the first copy runs no event loop at all, as during a slow statement.
    const auto pid = static_cast<pid_t>(first->process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    auto later = startProbe({QStringLiteral("while-busy")});
    QVERIFY(QTest::qWaitFor([] { return waitingHandovers().size() == 1; }, kStartMs));
    QTest::qWait(1000);
    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QCOMPARE(later->nextLine(), QStringLiteral("second"));
    QVERIFY(later->finishes());
    QCOMPARE(later->process().exitCode(), 0);
    QCOMPARE(first->nextHandover(), QStringList{QStringLiteral("while-busy")});
#else
    QSKIP("stops the first copy with SIGSTOP");
#endif
}

// A hung first copy no longer swallows every later start: the later copy waits a few seconds,
// withdraws its hand-over and says so with exit code 1.
void TestSingleInstance::hungFirstIsReported()
{
#if defined(Q_OS_UNIX)
    auto first = startProbe();
    QCOMPARE(first->nextLine(), QStringLiteral("first"));
    const auto pid = static_cast<pid_t>(first->process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });

    QElapsedTimer clock;
    clock.start();
    auto later = startProbe({QStringLiteral("while-hung")});
    QCOMPARE(later->nextLine(3 * TSingleInstance::handoverWaitMs), QStringLiteral("not-responding"));
    QVERIFY(later->finishes());
    QCOMPARE(later->process().exitCode(), 1);
    QVERIFY2(clock.elapsed() >= TSingleInstance::handoverWaitMs - 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(waitingHandovers(), QStringList()); // withdrawn: nothing piles up

    // Once it runs again, the first copy gets nothing from the copy that gave up, and takes the next.
    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QCOMPARE(first->nextLine(1000), QString());
    auto next = startProbe({QStringLiteral("after")});
    QCOMPARE(next->nextLine(), QStringLiteral("second"));
    QCOMPARE(first->nextHandover(), QStringList{QStringLiteral("after")});
#else
    QSKIP("stops the first copy with SIGSTOP");
#endif
}

void TestSingleInstance::lockFreedWhileWaitingMakesTheLaterCopyFirst()
{
    // A live process (this one) holds the lock, as a first copy that is ending.
    const TSingleInstance names(kProbeName);
    auto lock = std::make_unique<QLockFile>(names.lockFileName());
    QVERIFY(lock->tryLock(0));
    auto later = startProbe({QStringLiteral("own")});
    QVERIFY(QTest::qWaitFor([] { return waitingHandovers().size() == 1; }, kStartMs));
    lock.reset();
    QCOMPARE(later->nextLine(), QStringLiteral("first"));
    // Its own parameters are not handed to itself.
    QCOMPARE(later->nextLine(500), QString());
    QCOMPARE(waitingHandovers(), QStringList());
    auto next = startProbe({QStringLiteral("next")});
    QCOMPARE(next->nextLine(), QStringLiteral("second"));
    QCOMPARE(later->nextHandover(), QStringList{QStringLiteral("next")});
}

void TestSingleInstance::startingFirstFindsEarlierHandovers()
{
    // A live process (this one) holds the lock, as a first copy that is still creating its window,
    // and the later copy dies while it waits: its hand-over stays behind.
    const TSingleInstance names(kProbeName);
    auto lock = std::make_unique<QLockFile>(names.lockFileName());
    QVERIFY(lock->tryLock(0));

    auto probe = startProbe({QStringLiteral("early"), QStringLiteral("带 空格")});
    QVERIFY(QTest::qWaitFor([] { return waitingHandovers().size() == 1; }, kStartMs));
    probe->process().kill();
    QVERIFY(probe->finishes());
    QCOMPARE(waitingHandovers().size(), 1);

    // Something that is not a hand-over is dropped on the way.
    QFile junk(QDir(names.handoverFolder()).filePath(QStringLiteral("0-junk.handover")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a command line");
    junk.close();

    lock.reset();
    TSingleInstance instance(kProbeName);
    QCOMPARE(instance.start({QStringLiteral("own")}), TSingleInstance::StartResult::First);
    QSignalSpy delivered(&instance, &TSingleInstance::OnServerReceivedParams);
    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).toStringList(), (QStringList{QStringLiteral("early"), QStringLiteral("带 空格")}));
    QCOMPARE(QDir(names.handoverFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A copy that died between writing its hand-over and renaming it leaves a partial file: the first
// copy removes it once it is clearly abandoned, never one that is being written.
void TestSingleInstance::leftoverPartialFilesAreRemoved()
{
    TSingleInstance instance(kProbeName);
    QCOMPARE(instance.start({}), TSingleInstance::StartResult::First);
    QVERIFY(QDir().mkpath(instance.handoverFolder()));
    const QDir folder(instance.handoverFolder());
    for (const char *name : {"1-old.part", "2-new.part"}) {
        QFile part(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write("half");
        QVERIFY(part.flush()); // a later write would set the time again
        if (qstrcmp(name, "1-old.part") == 0)
            QVERIFY(part.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    }
    QSignalSpy delivered(&instance, &TSingleInstance::OnServerReceivedParams);
    instance.deliverPendingHandovers();
    QCOMPARE(delivered.count(), 0);
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("2-new.part")});
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
