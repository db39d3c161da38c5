// How the log reaches the disk: always a complete file, and no flush to disk per line (each
// logged statement would wait for it). This program stands in for fsync and fdatasync to count them.
#include "log/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<int> diskSyncs{0};
}

// The program's own definitions come first in symbol look-up, so Qt's calls land here.
extern "C" int fsync(int fd)
{
    ++diskSyncs;
    return int(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd)
{
    ++diskSyncs;
    return int(syscall(SYS_fdatasync, fd));
}
#endif

namespace {

const QString CrLf = QStringLiteral("\r\n");

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestAppLoggerDisk : public QObject
{
    Q_OBJECT

private slots:
    void linesDoNotSyncTheDisk()
    {
#if defined(Q_OS_LINUX)
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The count sees Qt's own syncs, so a sync per line could not go unnoticed.
        {
            QSaveFile probe(dir.filePath(QStringLiteral("probe")));
            QVERIFY(probe.open(QIODevice::WriteOnly));
            probe.write("x");
            const int before = diskSyncs;
            QVERIFY(probe.commit());
            QVERIFY2(diskSyncs > before, "the stand-in for fsync/fdatasync is not called");
            QVERIFY(QFile::remove(probe.fileName()));
        }

        const QString path = dir.filePath(QStringLiteral("app.log"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("2023-04-08 09:46:56.000 [INFO] old");
        old.close();
        const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, permissions));

        const int before = diskSyncs;
        {
            TAppLogger logger(path);
            for (int i = 0; i < 50; ++i)
                logger.Debug(QStringLiteral("DATABASE > newcrm: [Execute] SELECT %1").arg(i));
            QVERIFY(logger.isSaved());
            QCOMPARE(readBytes(path), logger.content().toUtf8());
        }
        QCOMPARE(diskSyncs - before, 0);

        // Nothing is left beside the log but the lock its writers share, and the log keeps the
        // permissions it had.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("app.log"), QStringLiteral("app.log.lock")}));
        const auto modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(path).permissions() & modeBits, permissions);
#else
        QSKIP("counts fsync/fdatasync by standing in for them (Linux)");
#endif
    }

    // A reader polling the file while lines arrive, also across the rewrites at the bound, finds every
    // line whole but the one being appended at that moment, and never a file that begins mid-line.
    void readerAlwaysFindsCompleteLines()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.log"));
        TAppLogger logger(path);
        logger.Info(QStringLiteral("start"));

        const QString filler(1000, QLatin1Char('x'));
        const QRegularExpression lineStart(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\["));
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        QString problem;
        QThread *reader = QThread::create([&] {
            while (!done) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
#if defined(Q_OS_WIN)
                    continue; // Windows refuses to open a file while it is being replaced
#else
                    problem = QStringLiteral("no file");
                    return;
#endif
                }
                const QString text = QString::fromUtf8(file.readAll());
                ++reads;
                QStringList lines = text.split(CrLf);
                lines.removeLast(); // may be the line being appended right now
                for (const QString &line : std::as_const(lines)) {
                    if (!lineStart.match(line).hasMatch() ||
                        !(line.endsWith(QLatin1String("start")) || line.endsWith(QLatin1String("end")))) {
                        problem = QStringLiteral("a broken line in a file of %1 characters").arg(text.size());
                        return;
                    }
                }
                if (!text.isEmpty() && !lineStart.match(text).hasMatch()) {
                    problem = QStringLiteral("a file that begins mid-line");
                    return;
                }
            }
        });
        reader->start();
        // Enough lines to pass the bound and the file's slack several times.
        for (int i = 0; i < 1200 && problem.isEmpty(); ++i)
            logger.Debug(filler + QStringLiteral(" end"));
        done = true;
        reader->wait();
        delete reader;
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(reads > 0);
        // On Windows a rewrite is refused while the reader holds the file open, and the lines are
        // appended beyond the bound instead; once the reader is gone, a later rewrite cuts it back.
        for (int i = 0; i < 20; ++i)
            logger.Debug(filler + QStringLiteral(" end"));
        QVERIFY(logger.content().size() > TAppLogger::MaxContentLength - 1100);
        const QString file = QString::fromUtf8(readBytes(path));
        QVERIFY(file.endsWith(logger.content()));
        QVERIFY(file.size() <= TAppLogger::MaxContentLength + TAppLogger::MaxFileSlack);
    }
};

QTEST_GUILESS_MAIN(TestAppLoggerDisk)
#include "tst_app_logger_disk.moc"
