// The upgrade helper as real processes: each exit code with its log lines, waiting for and giving
// up on a running old program, the old program kept when the copy fails and put back when the new
// one cannot start or ends at once, and started again after every failure once it has ended, a
// source that is not the complete signed build, awkward paths.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kHelper = QStringLiteral(COPY_AND_RUN_BIN);
const QString kQuickHelper = QStringLiteral(COPY_AND_RUN_QUICK_BIN); // waits 3 s for the old program
const QString kStandIn = QStringLiteral(STAND_IN_BIN);
const QString kNeedsLibrary = QStringLiteral(NEEDS_LIBRARY_BIN);
const QString kSignBuild = QStringLiteral(SIGN_BUILD_BIN);

const QStringList kReplaced = {u"The dest file exists, try to delete it."_s, u"Coping source file to dest."_s,
                               u"The dest file has been deleted."_s, u"Starting the dest."_s, u"OK."_s};
const QString kOldStarted = u"The old program has been started."_s;
const QString kPutBack = u"The old program has been put back."_s;

struct Result
{
    int exitCode = -1;
    QStringList log;
    QStringList output;
    qint64 elapsedMs = 0;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList lines(const QByteArray &text)
{
    QStringList result = QString::fromUtf8(text).split(u'\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

void copyFile(const QString &from, const QString &to, const QByteArray &extra = {})
{
    QByteArray bytes = readAll(from);
    QVERIFY(!bytes.isEmpty());
    QFile file(to);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes + extra);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
}

// Signs a build with the plant's signing tool (the helper checks the signed length, not the key).
void signBuild(const QString &path)
{
    static QTemporaryDir keys;
    const QString secret = keys.filePath(QStringLiteral("test.secret"));
    QProcess tool;
    if (!QFile::exists(secret)) {
        tool.start(kSignBuild, {QStringLiteral("keygen"), keys.filePath(QStringLiteral("test.pub")), secret});
        QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
    }
    tool.start(kSignBuild, {QStringLiteral("sign"), secret, path, QStringLiteral("2023-04-09 00:00:00")});
    QVERIFY(tool.waitForFinished(60000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
}

// The helper is copied into a folder of its own, as the program writes it into the temporary folder,
// so that its log lands there. `prefix` runs it through another program (a change of user, a
// limit); `environment` is added to what it and the programs it starts see.
Result runHelper(const QString &folder, const QStringList &arguments, const QStringList &prefix = {},
                 const QStringList &environment = {}, const QString &helperBinary = kHelper)
{
    Result result;
    const QString helper = folder + u"/copy_and_run"_s;
    if (!QFile::exists(helper))
        copyFile(helperBinary, helper);
    QProcess process;
    process.setEnvironment(QProcess::systemEnvironment() + environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    if (prefix.isEmpty())
        process.start(helper, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList{helper} + arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    result.elapsedMs = timer.elapsed();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.log = lines(readAll(folder + u"/copy_and_run.log"_s));
    result.output = lines(process.readAllStandardOutput());
    return result;
}

bool waitForFile(const QString &path, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path) && timer.elapsed() < ms)
        QTest::qWait(20);
    return QFile::exists(path);
}

} // namespace

class TestCopyAndRun : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void waitsForOldProgramToEnd();
    void givesUpWhileOldProgramRuns();
    void oldProgramKeptWhenCopyFails();
    void resourceIsTheHelper();

private:
    QTemporaryDir m_dir;
};

void TestCopyAndRun::exitCodes_data()
{
    QTest::addColumn<QString>("folder"); // below the test folder; holds helper, source and the install folder
    // "new": a newer stand-in, signed; "text": not a program, signed; "truncated": the signed new
    // stand-in without its last kilobyte; "unsigned": the new stand-in as built; "needs library":
    // a signed program whose shared library is not found; "exit 3", "abort", "run 8": the signed
    // new stand-in told to end so at once, or to keep running for 8 s; "": none
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest"); // "old": the old stand-in; "folder": a directory; "": none
    QTest::addColumn<int>("argumentCount");
    // "read-only": the install folder may not be written; "disk full": files may not grow past
    // 16 KiB; "old runs N s": the old program runs from dest for N seconds after the helper starts;
    // "by its process": its process id is the third argument; "ended process", "another program",
    // "not a number": the third argument is the id of a process that has ended, of this test, or text
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("tail"); // log lines after "Param 1"/"Param 2"
    QTest::addColumn<QString>("runs");     // the build started last: "new", "old" or none

    const QStringList notFound{u"The specified source file is not found."_s};
    const QString exists = u"The dest file exists, try to delete it."_s;
    const QString copying = u"Coping source file to dest."_s;
    const QString copyFailed = u"Failed to copy source file to the dest."_s;
    const QString notSigned = u"The source file is not a complete signed build."_s;
    const QString startFailed = u"Failed to start the dest."_s;
    const QStringList swapped = kReplaced.mid(0, 4);
    const auto endedAtOnce = [](const QString &how) { return u"The new program ended at once "_s + how + u'.'; };
    const auto notWritten = [](int error) {
        return u"The new program could not be written beside the dest (error %1)."_s.arg(error);
    };

    QTest::newRow("no arguments") << "none"
                                  << ""
                                  << "" << 0 << "" << 1 << notFound << "";
    QTest::newRow("only the source argument, missing") << "one"
                                                       << ""
                                                       << "" << 1 << "" << 1 << notFound << "";
    QTest::newRow("missing source") << "missing"
                                    << ""
                                    << "old" << 2 << "" << 1 << (QStringList{kOldStarted} + notFound) << "old";
    QTest::newRow("replaces the old program") << "plain"
                                              << "new"
                                              << "old" << 2 << "" << 0 << kReplaced << "new";
    QTest::newRow("spaces and Chinese") << "升级 目录/新 程序"
                                        << "new"
                                        << "old" << 2 << "" << 0 << kReplaced << "new";
    QTest::newRow("no old program") << "fresh"
                                    << "new"
                                    << "" << 2 << "" << 0 << kReplaced.mid(1) << "new";
    QTest::newRow("new build keeps running") << "keeps running"
                                             << "run 8"
                                             << "old" << 2 << "" << 0 << kReplaced << "new";
    QTest::newRow("dest is a folder") << "folder"
                                      << "new"
                                      << "folder" << 2 << "" << 3 << QStringList{copying, copyFailed} << "";
    // Failures before the swap: the old program stays and is started again.
    QTest::newRow("truncated source") << "truncated"
                                      << "truncated"
                                      << "old" << 2 << "" << 3
                                      << QStringList{exists, copying, notSigned, kOldStarted, copyFailed} << "old";
    QTest::newRow("unsigned source") << "unsigned"
                                     << "unsigned"
                                     << "old" << 2 << "" << 3
                                     << QStringList{exists, copying, notSigned, kOldStarted, copyFailed} << "old";
    QTest::newRow("install folder not writable")
        << "read-only"
        << "new"
        << "old" << 2 << "read-only" << 3 << QStringList{exists, copying, notWritten(EACCES), kOldStarted, copyFailed}
        << "old";
    QTest::newRow("disk full") << "disk full"
                               << "new"
                               << "old" << 2 << "disk full" << 3
                               << QStringList{exists, copying, notWritten(EFBIG), kOldStarted, copyFailed} << "old";
    // ... started only once it has ended.
    QTest::newRow("copy fails while the old program still runs")
        << "late"
        << "truncated"
        << "old" << 2 << "old runs 3 s" << 3 << QStringList{exists, copying, notSigned, kOldStarted, copyFailed}
        << "old";
    // The old program closes slowly (it may first save or finish an ERP update): the helper waits.
    QTest::newRow("old program ends after 15 s") << "slow"
                                                 << "new"
                                                 << "old" << 2 << "old runs 15 s" << 0 << kReplaced << "new";
    // The caller names its process: the helper waits for that process, not for its file.
    QTest::newRow("old program waited for by its process")
        << "by process"
        << "new"
        << "old" << 3 << "old runs 3 s, by its process" << 0 << kReplaced << "new";
    QTest::newRow("copy fails, old program started once its process has ended")
        << "by process, read-only"
        << "new"
        << "old" << 3 << "read-only, old runs 3 s, by its process" << 3
        << QStringList{exists, copying, notWritten(EACCES), kOldStarted, copyFailed} << "old";
    QTest::newRow("the process has ended already") << "ended"
                                                   << "new"
                                                   << "old" << 3 << "ended process" << 0 << kReplaced << "new";
    // An id that another program has taken since (or a wrong one) is not waited for.
    QTest::newRow("the id names another program") << "another program"
                                                  << "new"
                                                  << "old" << 3 << "another program" << 0 << kReplaced << "new";
    // What an older or a foreign caller may pass: ignored, the file is watched.
    QTest::newRow("a third argument that is no process id") << "not a number"
                                                            << "new"
                                                            << "old" << 3 << "not a number" << 0 << kReplaced << "new";
    // The new build cannot be started, or ends at once: the old one is put back and started again.
    QTest::newRow("dest cannot run, old one put back")
        << "text"
        << "text"
        << "old" << 2 << "" << 4 << (swapped + QStringList{kPutBack, kOldStarted, startFailed}) << "old";
    QTest::newRow("dest cannot run, no old one") << "text alone"
                                                 << "text"
                                                 << "" << 2 << "" << 4 << (kReplaced.mid(1, 3) << startFailed) << "";
    QTest::newRow("new build misses a shared library")
        << "no library"
        << "needs library"
        << "old" << 2 << "" << 4
        << (swapped + QStringList{endedAtOnce(u"with exit code 127"_s), kPutBack, kOldStarted, startFailed}) << "old";
    QTest::newRow("new build ends at once with an error")
        << "exit 3"
        << "exit 3"
        << "old" << 2 << "" << 4
        << (swapped + QStringList{endedAtOnce(u"with exit code 3"_s), kPutBack, kOldStarted, startFailed}) << "old";
    QTest::newRow("new build crashes at once")
        << "abort"
        << "abort"
        << "old" << 2 << "" << 4
        << (swapped + QStringList{endedAtOnce(u"by signal 6"_s), kPutBack, kOldStarted, startFailed}) << "old";
    QTest::newRow("new build ends at once, no old one")
        << "exit 3 alone"
        << "exit 3"
        << "" << 2 << "" << 4 << (kReplaced.mid(1, 3) << endedAtOnce(u"with exit code 3"_s) << startFailed) << "new";
}

void TestCopyAndRun::exitCodes()
{
    QFETCH(QString, folder);
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(int, argumentCount);
    QFETCH(QString, condition);
    QFETCH(int, exitCode);
    QFETCH(QStringList, tail);
    QFETCH(QString, runs);

    QVERIFY(m_dir.isValid());
    const QString root = m_dir.filePath(folder);
    const QString install = root + u"/安装 目录"_s;
    const QString marks = root + u"/marks"_s;
    QVERIFY(QDir().mkpath(install));
    QVERIFY(QDir().mkpath(marks));
    const QString sourcePath = root + u"/下载的 build"_s;
    const QString destPath = install + u"/tube keeper 筒芯管家"_s;
    const QString ran = marks + u"/tube keeper 筒芯管家.ran"_s;
    QStringList environment{u"STAND_IN_MARKS="_s + marks};
    if (source == u"needs library"_s) {
        copyFile(kNeedsLibrary, sourcePath);
        signBuild(sourcePath);
    } else if (source != u"text"_s && !source.isEmpty()) {
        copyFile(kStandIn, sourcePath, QByteArray("newer build"));
        if (source != u"unsigned"_s)
            signBuild(sourcePath);
        if (source == u"truncated"_s) {
            QFile file(sourcePath);
            QVERIFY(file.resize(file.size() - 1024));
        }
        if (source.startsWith(u"exit"_s) || source == u"abort"_s || source.startsWith(u"run"_s))
            environment << u"STAND_IN_BUILD=%1 %2"_s.arg(QFileInfo(sourcePath).size()).arg(source);
    } else if (source == u"text"_s) {
        QFile file(sourcePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program\n");
        file.close();
        signBuild(sourcePath);
    }
    const QByteArray sourceBytes = readAll(sourcePath);
    if (dest == u"old"_s)
        copyFile(kStandIn, destPath);
    else if (dest == u"folder"_s)
        QVERIFY(QDir().mkpath(destPath));
    const QByteArray oldBytes = readAll(destPath);

    // The old program still running from dest when the helper starts.
    QProcess old;
    const auto endOld = qScopeGuard([&] {
        old.kill();
        old.waitForFinished();
    });
    int holdSeconds = 0;
    QStringList prefix;
    const bool readOnly = condition.contains(u"read-only"_s);
    if (readOnly && geteuid() == 0) // root may write anywhere: the helper runs as "nobody"
        prefix = {u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};
    const auto writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                          QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const auto restore = qScopeGuard([&] { QFile::setPermissions(install, writable); });
    if (readOnly) {
        const auto readAndRun = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(m_dir.path(), readAndRun | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(root, writable));
        QVERIFY(QFile::setPermissions(marks, writable));
        QVERIFY(QFile::setPermissions(install, readAndRun));
    } else if (condition == u"disk full"_s) {
        // A write past the limit fails with EFBIG (the signal that would end the helper ignored).
        QVERIFY(sourceBytes.size() > 16384);
        prefix = {u"sh"_s, u"-c"_s, u"trap '' XFSZ; exec prlimit --fsize=16384 \"$@\""_s, u"sh"_s};
    }

    const QRegularExpressionMatch holding = QRegularExpression(u"old runs (\\d+) s"_s).match(condition);
    if (holding.hasMatch()) {
        holdSeconds = holding.captured(1).toInt();
        // As the same user as the helper, as the program and the helper it starts always are.
        const QStringList command = prefix + QStringList{destPath, u"hold"_s, QString::number(holdSeconds)};
        old.setEnvironment(QProcess::systemEnvironment() << u"STAND_IN_MARKS="_s + marks);
        old.start(command.first(), command.mid(1));
        QVERIFY(old.waitForStarted());
        QVERIFY(waitForFile(marks + u"/tube keeper 筒芯管家.holding"_s, 5000));
        QFile::remove(marks + u"/tube keeper 筒芯管家.holding"_s);
    }
    QString third;
    if (condition.contains(u"by its process"_s)) {
        third = QString::number(old.processId());
    } else if (condition == u"ended process"_s) {
        QProcess ended;
        ended.start(u"true"_s, QStringList{});
        QVERIFY(ended.waitForStarted());
        third = QString::number(ended.processId());
        QVERIFY(ended.waitForFinished());
    } else if (condition == u"another program"_s) {
        third = QString::number(QCoreApplication::applicationPid());
    } else if (condition == u"not a number"_s) {
        third = u"12ab"_s;
    }
    const QStringList arguments = QStringList{sourcePath, destPath, third}.mid(0, argumentCount);
    const Result result = runHelper(root, arguments, prefix, environment);
    QFile::setPermissions(install, writable);

    QCOMPARE(result.exitCode, exitCode);
    QStringList expected{u"Param 1: "_s + arguments.value(0), u"Param 2: "_s + arguments.value(1)};
    if (argumentCount == 3 && third != u"12ab"_s)
        expected << u"Param 3: "_s + third;
    expected += tail;
    QCOMPARE(result.log, expected);
    QCOMPARE(result.output, expected);
    QVERIFY(!QFile::exists(destPath + u".new"_s));
    QVERIFY(!QFile::exists(destPath + u".old"_s));
    if (holdSeconds > 0) {
        // The helper went on only once the old program had ended.
        QVERIFY2(result.elapsedMs >= holdSeconds * 1000 - 500, qPrintable(QString::number(result.elapsedMs)));
        QVERIFY(old.waitForFinished(1000));
    }
    if (source.startsWith(u"run"_s)) // watched for a while before it counts as up
        QVERIFY2(result.elapsedMs >= 4500, qPrintable(QString::number(result.elapsedMs)));

    if (exitCode == 0 || (exitCode == 4 && dest.isEmpty())) {
        QCOMPARE(readAll(destPath), sourceBytes);
        QVERIFY(QFileInfo(destPath).isExecutable());
    } else if (dest == u"folder"_s) {
        QVERIFY(QFileInfo(destPath).isDir());
    } else if (dest == u"old"_s) {
        QCOMPARE(readAll(destPath), oldBytes);
        QVERIFY(QFileInfo(destPath).isExecutable());
    }
    if (runs.isEmpty()) {
        QTest::qWait(300);
        QVERIFY(!QFile::exists(ran));
    } else {
        // The build that started last records its own size: the new one, or the old one put back.
        const QByteArray size = QByteArray::number((runs == u"new"_s ? sourceBytes : oldBytes).size());
        QVERIFY(waitForFile(ran, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(ran), size, 10000);
    }
    QVERIFY(QFile::exists(sourcePath) || source.isEmpty());
}

void TestCopyAndRun::waitsForOldProgramToEnd()
{
    const QString root = m_dir.filePath(u"waits"_s);
    QVERIFY(QDir().mkpath(root));
    const QString source = root + u"/new build"_s;
    const QString dest = root + u"/old build"_s;
    copyFile(kStandIn, source, "newer build");
    signBuild(source);
    copyFile(kStandIn, dest);
    QProcess old;
    old.start(dest, {u"hold"_s, u"2"_s});
    QVERIFY(old.waitForStarted());
    QVERIFY(waitForFile(dest + u".holding"_s, 5000));

    const Result result = runHelper(root, {source, dest});
    old.waitForFinished();

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.log.mid(2), kReplaced);
    QVERIFY2(result.elapsedMs >= 1000, qPrintable(QString::number(result.elapsedMs)));
    QCOMPARE(readAll(dest), readAll(source));
    QVERIFY(waitForFile(dest + u".ran"_s, 10000));
}

void TestCopyAndRun::givesUpWhileOldProgramRuns()
{
    const QString root = m_dir.filePath(u"gives up"_s);
    QVERIFY(QDir().mkpath(root));
    const QString source = root + u"/new build"_s;
    const QString dest = root + u"/old build"_s;
    copyFile(kStandIn, source, "newer build");
    signBuild(source);
    copyFile(kStandIn, dest);
    const QByteArray oldBytes = readAll(dest);
    QProcess old;
    old.start(dest, {u"hold"_s, u"60"_s});
    QVERIFY(old.waitForStarted());
    QVERIFY(waitForFile(dest + u".holding"_s, 5000));

    const Result result = runHelper(root, {source, dest}, {}, {}, kQuickHelper);
    old.kill();
    old.waitForFinished();

    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.log,
             (QStringList{u"Param 1: "_s + source, u"Param 2: "_s + dest, u"The dest file exists, try to delete it."_s,
                          u"Coping source file to dest."_s, u"The old program is still running."_s,
                          u"Failed to delete existing dest file."_s}));
    // This build of the helper waits 3 s (the shipped one minutes); the old program is still running,
    // so nothing is started.
    QVERIFY2(result.elapsedMs >= 2900 && result.elapsedMs < 10000, qPrintable(QString::number(result.elapsedMs)));
    QCOMPARE(readAll(dest), oldBytes);
    QVERIFY(!QFile::exists(dest + u".ran"_s));
    QCOMPARE(QDir(root).entryList(QDir::Files, QDir::Name),
             (QStringList{u"copy_and_run"_s, u"copy_and_run.log"_s, u"new build"_s, u"old build"_s,
                          u"old build.holding"_s}));
}

// A destination folder the helper may not write to: the copy fails, the old program stays and is
// started again.
// Root may write anywhere, so as root the helper runs as the unprivileged user "nobody".
void TestCopyAndRun::oldProgramKeptWhenCopyFails()
{
    const QString root = m_dir.filePath(u"locked"_s);
    const QString helperFolder = root + u"/helper"_s;
    const QString installFolder = root + u"/install 程序"_s;
    QVERIFY(QDir().mkpath(helperFolder));
    QVERIFY(QDir().mkpath(installFolder));
    const QString source = helperFolder + u"/new build"_s;
    const QString dest = installFolder + u"/old build"_s;
    copyFile(kStandIn, source, "newer build");
    signBuild(source);
    copyFile(kStandIn, dest);
    const QByteArray oldBytes = readAll(dest);
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(m_dir.path(), readOnly | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(root, readOnly | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(helperFolder, all));
    QVERIFY(QFile::setPermissions(installFolder, readOnly));
    QStringList asUser;
    if (geteuid() == 0)
        asUser = {u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};

    const Result result = runHelper(helperFolder, {source, dest}, asUser);
    QFile::setPermissions(installFolder, all);

    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.log.mid(2),
             (QStringList{u"The dest file exists, try to delete it."_s, u"Coping source file to dest."_s,
                          u"The new program could not be written beside the dest (error %1)."_s.arg(EACCES),
                          kOldStarted, u"Failed to copy source file to the dest."_s}));
    QCOMPARE(readAll(dest), oldBytes);
    QVERIFY(QFileInfo(dest).isExecutable());
    QCOMPARE(QDir(installFolder).entryList(QDir::Files), QStringList{u"old build"_s});
}

// The main program writes the helper out of its resource COPY_AND_RUN byte for byte.
void TestCopyAndRun::resourceIsTheHelper()
{
    const QByteArray resource = readAll(QStringLiteral(":/COPY_AND_RUN"));
    QVERIFY(!resource.isEmpty());
    QCOMPARE(resource, readAll(kHelper));
}

QTEST_GUILESS_MAIN(TestCopyAndRun)
#include "tst_copy_and_run.moc"
