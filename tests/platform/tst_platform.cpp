// The operating-system services: a folder private to this user (made, or refused when another user
// could reach into it), whether a program file could be replaced, a socket cut while another thread waits on it, the
// lock that copies of the program take on a file and what tells files apart.

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <thread>

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void privateFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: fit for use
        QTest::newRow("missing: made") << "missing"
                                       << "";
#if defined(Q_OS_UNIX)
        // Windows' per-user folder is private by its access list; these are Unix's ways to be wrong.
        QTest::newRow("own, 0700") << "0700"
                                   << "";
        QTest::newRow("readable by others") << "0755"
                                            << "允许其他用户访问（权限 755）";
        QTest::newRow("group may write") << "0770"
                                         << "允许其他用户访问";
        QTest::newRow("a link to an own private folder") << "link"
                                                         << "是一个链接";
        QTest::newRow("a file") << "file"
                                << "不是目录";
        QTest::newRow("another user's") << "other user"
                                        << "属于另一个用户";
#endif
    }
    void privateFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("升级 folder"));
#if defined(Q_OS_UNIX)
        const QByteArray name = QFile::encodeName(path);
        if (kind.startsWith(QLatin1Char('0'))) {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            QCOMPARE(::chmod(name.constData(), mode_t(kind.toUInt(nullptr, 8))), 0);
        } else if (kind == QLatin1String("link")) {
            const QString target = dir.filePath(QStringLiteral("target"));
            QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("other user")) {
            if (::geteuid() != 0)
                QSKIP("needs root to give a folder to another user");
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        }
#endif
        const QString problem = Platform::ensurePrivateFolder(path);
        if (reason.isEmpty()) {
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY(QFileInfo(path).isDir());
#if defined(Q_OS_UNIX)
            struct stat info
            {
            };
            QCOMPARE(::lstat(name.constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_mode & 0777, 0700u);
            QCOMPARE(info.st_uid, ::geteuid());
#endif
        } else {
            QVERIFY2(problem.contains(reason), qPrintable(problem));
            QVERIFY(problem.contains(path));
        }
    }

    // Whether the program file could be replaced by the upgrade helper, asked before an upgrade.
    void replaceableFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: it can be replaced
        QTest::newRow("own folder and file") << "writable"
                                             << "";
        // The program asks about its own file while it runs from it (Windows maps it as an image).
        QTest::newRow("the running program") << "running"
                                             << "";
#if defined(Q_OS_WIN)
        QTest::newRow("read-only file") << "read-only file"
                                        << "是只读的";
#else
        // Unix replaces a file by renaming over it in its folder; the file's own mode plays no part.
        QTest::newRow("read-only file") << "read-only file"
                                        << "";
        QTest::newRow("read-only folder") << "read-only folder"
                                          << "不允许当前用户写入";
#endif
    }
    void replaceableFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("安装 目录"));
        const QString path = folder + QStringLiteral("/tube keeper.exe");
        QVERIFY(QDir().mkpath(folder));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("program");
        file.close();
        const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                              QFileDevice::ReadOther | QFileDevice::ExeOther;
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                              QFileDevice::ExeUser | QFileDevice::ReadOther | QFileDevice::ExeOther;
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, writable);
            QFile::setPermissions(path, writable);
        });
        if (kind == QLatin1String("read-only file"))
            QVERIFY(QFile::setPermissions(path, readOnly));
        if (kind == QLatin1String("read-only folder")) {
            QVERIFY(QFile::setPermissions(dir.path(), writable));
            QVERIFY(QFile::setPermissions(folder, readOnly));
        }
        QString problem;
        if (kind == QLatin1String("running")) {
            const QString self = QCoreApplication::applicationFilePath();
            const QStringList before = QDir(QFileInfo(self).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden);
            QCOMPARE(Platform::whyFileCannotBeReplaced(self), QString());
            QCOMPARE(QDir(QFileInfo(self).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden), before);
            return;
        }
#if defined(Q_OS_UNIX)
        if (kind == QLatin1String("read-only folder") && ::geteuid() == 0) {
            // Root may write anywhere: asked by a child that has become the unprivileged "nobody".
            int answer[2];
            QCOMPARE(::pipe(answer), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(answer[0]);
                if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                    ::setresuid(65534, 65534, 65534) != 0)
                    ::_exit(2);
                const QByteArray text = Platform::whyFileCannotBeReplaced(path).toUtf8();
                const bool written = ::write(answer[1], text.constData(), size_t(text.size())) == text.size();
                ::_exit(written ? 0 : 3);
            }
            ::close(answer[1]);
            QByteArray text;
            char buffer[512];
            ssize_t got = 0;
            while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0)
                text.append(buffer, got);
            ::close(answer[0]);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            problem = QString::fromUtf8(text);
        } else
#endif
        {
            problem = Platform::whyFileCannotBeReplaced(path);
        }
        if (reason.isEmpty()) {
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        } else {
            QVERIFY2(problem.contains(reason), qPrintable(problem));
            QVERIFY2(problem.contains(QDir::toNativeSeparators(kind.endsWith(QLatin1String("folder")) ? folder : path)),
                     qPrintable(problem));
        }
        // The question leaves nothing behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("tube keeper.exe")});
    }

    // A read blocked on a socket ends as soon as another thread cuts it.
    void cutSocketEndsABlockedRead()
    {
#if !defined(Q_OS_UNIX)
        QSKIP("made on a Unix socket pair");
#else
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ssize_t got = -2;
        QElapsedTimer timer;
        timer.start();
        std::thread reader([&] {
            char byte;
            got = ::recv(pair[0], &byte, 1, 0);
        });
        QTest::qWait(200);
        Platform::shutdownSocket(pair[0]);
        reader.join();
        QCOMPARE(got, ssize_t(0));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        ::close(pair[0]);
        ::close(pair[1]);
#endif
    }

    // Two opens of one file, as two copies of the program have: the second waits for the first and
    // gets the lock once the first lets go, or once it closes the file.
    void fileLockExcludesAnotherOpen()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.log.lock"));
        QFile first(path);
        QFile second(path);
        QVERIFY(first.open(QIODevice::ReadWrite));
        QVERIFY(second.open(QIODevice::ReadWrite));

        QCOMPARE(Platform::lockFile(first, 1000), Platform::FileLock::Held);
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(Platform::lockFile(second, 200), Platform::FileLock::Busy);
        QVERIFY2(waited.elapsed() >= 200, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(waited.elapsed() < 5000);

        Platform::unlockFile(first);
        QCOMPARE(Platform::lockFile(second, 0), Platform::FileLock::Held);
        QCOMPARE(Platform::lockFile(first, 0), Platform::FileLock::Busy);
        second.close();
        QCOMPARE(Platform::lockFile(first, 0), Platform::FileLock::Held);
        Platform::unlockFile(first);

        // A waiter gets the lock as soon as the holder lets go, not after its whole wait.
        QCOMPARE(Platform::lockFile(first, 0), Platform::FileLock::Held);
        QVERIFY(second.open(QIODevice::ReadWrite));
        std::thread release([&first] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Platform::unlockFile(first);
        });
        waited.restart();
        const Platform::FileLock got = Platform::lockFile(second, 20000);
        const qint64 took = waited.elapsed();
        release.join();
        QCOMPARE(got, Platform::FileLock::Held);
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    }

    void fileLockOfAClosedFile()
    {
        QFile closed(QStringLiteral("never-opened"));
        QCOMPARE(Platform::lockFile(closed, 100), Platform::FileLock::Unsupported);
        QVERIFY(Platform::fileIdentity(closed).isEmpty());
    }

    // The same file under two opens and after a rename; another file, also one that replaced it.
    void fileIdentityFollowsTheFileNotTheName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("a.log"));
        QFile a(path);
        QVERIFY(a.open(QIODevice::WriteOnly));
        QFile again(path);
        QVERIFY(again.open(QIODevice::ReadOnly));
        const QByteArray id = Platform::fileIdentity(a);
        QVERIFY(!id.isEmpty());
        QCOMPARE(Platform::fileIdentity(again), id);
        again.close();

        QFile other(dir.filePath(QStringLiteral("b.log")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(Platform::fileIdentity(other) != id);
        other.close();

#if defined(Q_OS_UNIX)
        // b.log replaces a.log under its name while a.log is still open (Windows refuses to).
        QVERIFY(::rename(QFile::encodeName(other.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(Platform::fileIdentity(again) != id);
        QCOMPARE(Platform::fileIdentity(a), id);
#endif
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
