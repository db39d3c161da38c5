#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/app_options.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString Stamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
const QString CrLf = QStringLiteral("\r\n");
constexpr qsizetype Bound = 262144;

bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Decodes strictly, so that a test sees whether the logger wrote valid UTF-8.
QString readText(const QString &path, bool *valid = nullptr)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(readBytes(path));
    if (valid)
        *valid = !decoder.hasError();
    return text;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QRegularExpression lineRegex(const QString &level, const QString &message, bool upgradeMark = false)
{
    return QRegularExpression(
        QStringLiteral("^%1%2 \\[%3\\] %4$")
            .arg(upgradeMark ? QStringLiteral("\\*") : QString(), Stamp, level, QRegularExpression::escape(message)));
}

// An old log of exactly `total` code units made of timestamped lines of varying length.
QString makeLog(qsizetype total, QChar filler)
{
    QStringList lines;
    qsizetype used = 0;
    for (int i = 0;; ++i) {
        const QString prefix = QStringLiteral("2023-04-08 09:46:%1.%2 [DEBUG] ")
                                   .arg(i / 1000 % 60, 2, 10, QLatin1Char('0'))
                                   .arg(i % 1000, 3, 10, QLatin1Char('0'));
        const qsizetype separator = lines.isEmpty() ? 0 : 2;
        qsizetype length = prefix.size() + 40 + (i * 37) % 90;
        const qsizetype rest = total - used - separator;
        // The last line takes what is left; a too short remainder is folded into this one.
        if (rest - length < prefix.size() + 2 + 10)
            length = rest;
        lines << prefix + QString(length - prefix.size(), filler);
        used += separator + length;
        if (used == total)
            break;
    }
    return lines.join(CrLf);
}

// The oldest lines are dropped whole while the text is longer than the bound.
QString expectedAfterTrim(const QString &oldLog, const QString &newLine)
{
    QStringList lines = oldLog.split(CrLf);
    lines << newLine;
    qsizetype total = lines.join(CrLf).size();
    while (total > Bound && lines.size() > 1)
        total -= lines.takeFirst().size() + 2;
    return lines.join(CrLf);
}

// The file holds the whole text, after at most MaxFileSlack code units of older whole lines that the
// text has already dropped; its UTF-8 is valid. An empty text means nothing to check.
void checkFileHolds(const QString &path, const QString &content)
{
    bool valid = false;
    const QString file = readText(path, &valid);
    QVERIFY(valid);
    QVERIFY2(file.size() <= TAppLogger::MaxContentLength + TAppLogger::MaxFileSlack,
             qPrintable(QString::number(file.size())));
    QVERIFY(file.endsWith(content));
    if (file.size() > content.size())
        QVERIFY(QStringView(file).left(file.size() - content.size()).endsWith(CrLf));
}

// What is left of the lines "<tag> <n> x…" that several writers wrote to one file. Lines of another
// form may only come before them (an older log). Every writer's lines that are left are the last
// ones it wrote, in order and without a gap: cutting the file back drops only its oldest lines, and
// no line that it keeps may go missing.
struct WritersLeft
{
    QString problem;
    QMap<QString, int> kept; // lines left per writer
    QStringList lines;       // the writers' lines, in file order, without their timestamps
    qsizetype units = 0;     // the file's length in code units
};

WritersLeft writersLeft(const QString &path, const QMap<QString, int> &written)
{
    WritersLeft left;
    bool valid = false;
    const QString text = readText(path, &valid);
    left.units = text.size();
    if (!valid) {
        left.problem = QStringLiteral("the file is not valid UTF-8");
        return left;
    }
    const QRegularExpression re(QStringLiteral("^%1 \\[DEBUG\\] ((\\w+) (\\d+) x*)$").arg(Stamp));
    QMap<QString, int> next;
    for (const QString &line : text.split(CrLf)) {
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch()) {
            if (!left.lines.isEmpty()) {
                left.problem = QStringLiteral("a broken line among the writers' lines: ") + line.left(80);
                return left;
            }
            continue;
        }
        const QString tag = m.captured(2);
        const int n = m.captured(3).toInt();
        if (!written.contains(tag) || n >= written.value(tag)) {
            left.problem = QStringLiteral("a line nobody wrote: ") + line.left(80);
            return left;
        }
        if (next.contains(tag) && n != next.value(tag)) {
            left.problem = QStringLiteral("%1 %2 follows %1 %3: lines lost").arg(tag).arg(n).arg(next.value(tag) - 1);
            return left;
        }
        next[tag] = n + 1;
        ++left.kept[tag];
        left.lines << m.captured(1);
    }
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        if (it.value() != written.value(it.key())) {
            left.problem =
                QStringLiteral("the last lines of %1 are missing after %1 %2").arg(it.key()).arg(it.value() - 1);
            return left;
        }
    }
    return left;
}

} // namespace

class TestAppLogger : public QObject
{
    Q_OBJECT

public:
    explicit TestAppLogger(const QString &dataHome) : m_dataHome(dataHome) {}

private slots:
    void init();
    void cleanup();

    void logFileNameForExecutable_data();
    void logFileNameForExecutable();
    void nothingLoggedWritesNothing();
    void firstLineCreatesDirectoryAndFile();
    void lineFormat_data();
    void lineFormat();
    void outsideTextStaysOneLine_data();
    void outsideTextStaysOneLine();
    void upgradeRunMarksEveryLine_data();
    void upgradeRunMarksEveryLine();
    void trimRemovesOldestWholeLines_data();
    void trimRemovesOldestWholeLines();
    void overlongLineCutAtFront_data();
    void overlongLineCutAtFront();
    void existingFileDecoding_data();
    void existingFileDecoding();
    void readOnlyFileStaysUnchanged();
    void failedWriteIsRetriedWithoutLoss();
    void refusedRewriteAppendsInstead();
    void readFailurePropagates_data();
    void readFailurePropagates();
    void concurrentLinesStayWhole();
    void fileStaysBoundedAtTheBound();
    void fileChangedByOthersIsAppendedTo_data();
    void fileChangedByOthersIsAppendedTo();
    void twoLoggersKeepEachOthersLines();
    void twoLoggersCutBackWhatIsOnDisk();
    void twoLoggersInThreadsLoseNoLine();
    void twoProcessesLoseNoLine_data();
    void twoProcessesLoseNoLine();
    void heldLockCostsOneWait();

private:
    QString defaultLogPath() const
    {
        // The test executable has no extension on Linux: its whole name gets ".log".
        QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
#if defined(Q_OS_WIN)
        name.chop(QStringLiteral(".exe").size());
#endif
        return m_dataHome + QStringLiteral("/澜禾纺材集团/筒芯管家/") + name + QStringLiteral(".log");
    }
    QString tempPath(const QString &name) const { return m_tmp->filePath(name); }

    QString m_dataHome;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestAppLogger::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
}

void TestAppLogger::cleanup()
{
    AppLoggerFinish();
    AppOptions::setProcessArguments({});
    const QString path = defaultLogPath();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    m_tmp.reset();
}

void TestAppLogger::logFileNameForExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension") << "/opt/tk/tube_keeper"
                                  << "tube_keeper.log";
    QTest::newRow("windows exe") << "C:/Program Files/TK/筒芯管家.exe"
                                 << "筒芯管家.log";
    QTest::newRow("only the last extension") << "/a/b.c/tk.v2.exe"
                                             << "tk.v2.log";
}

void TestAppLogger::logFileNameForExecutable()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    QCOMPARE(LogFileNameForExecutable(executable), expected);
}

void TestAppLogger::nothingLoggedWritesNothing()
{
    AppLoggerFinish();
    QVERIFY(!QFileInfo::exists(defaultLogPath()));

    const QString path = tempPath(QStringLiteral("quiet.log"));
    {
        TAppLogger logger(path);
        QVERIFY(logger.isLoaded());
        QVERIFY(logger.isSaved());
    }
    QVERIFY(!QFileInfo::exists(path));
}

void TestAppLogger::firstLineCreatesDirectoryAndFile()
{
    QVERIFY(QDir(m_dataHome + QStringLiteral("/澜禾纺材集团")).removeRecursively());
    const QDateTime before = QDateTime::currentDateTime();

    AppLogger().Info(QStringLiteral("连接 newcrm %1"));

    const QString path = defaultLogPath();
    QCOMPARE(DefaultLogFileName(), path);
    QCOMPARE(AppLogger().fileName(), path);
    const QByteArray bytes = readBytes(path);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const QString first = QString::fromUtf8(bytes);
    QVERIFY2(lineRegex(QStringLiteral("INFO"), QStringLiteral("连接 newcrm %1")).match(first).hasMatch(),
             qPrintable(first));
    const QDateTime stamp = QDateTime::fromString(first.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    QVERIFY(stamp.isValid());
    QVERIFY(stamp >= before.addMSecs(-1) && stamp <= QDateTime::currentDateTime());

    AppLogger().Debug(QStringLiteral("second"));
    const QString two = readText(path);
    QVERIFY(two.startsWith(first + CrLf));
    QVERIFY(lineRegex(QStringLiteral("DEBUG"), QStringLiteral("second")).match(two.mid(first.size() + 2)).hasMatch());

    AppLoggerFinish();
    const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    QStringList lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lineRegex(QStringLiteral("INFO"), QStringLiteral("<<<程序结束运行 ") + exe).match(lines.at(2)).hasMatch(),
             qPrintable(lines.at(2)));

    // The accessor was reset: a new logger continues the existing file.
    AppLogger().Debug(QStringLiteral("next run"));
    lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(3).endsWith(QStringLiteral(" [DEBUG] next run")));
}

void TestAppLogger::lineFormat_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("message");

    QTest::newRow("debug") << true << "DATABASE > newcrm: [Execute] SELECT 1";
    QTest::newRow("info") << false << "plain";
    QTest::newRow("chinese") << false << "<<<程序结束运行 C:\\TK\\筒芯管家.exe";
    QTest::newRow("placeholders are not formatted") << true << "100% %1 %s";
    QTest::newRow("empty message") << true << "";
}

void TestAppLogger::lineFormat()
{
    QFETCH(bool, debug);
    QFETCH(QString, message);

    const QString path = tempPath(QStringLiteral("format.log"));
    TAppLogger logger(path);
    if (debug)
        logger.Debug(message);
    else
        logger.Info(message);

    const QString text = readText(path);
    QCOMPARE(text, logger.content());
    QVERIFY(logger.isSaved());
    const QRegularExpression re = lineRegex(debug ? QStringLiteral("DEBUG") : QStringLiteral("INFO"), message);
    QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
}

// A text from outside with a line break, a line separator or another control character in it (a
// batch number, a server's message) stays in its own line: it cannot plant a line of its own.
void TestAppLogger::outsideTextStaysOneLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("written");

    const QString forged =
        QStringLiteral("2026-01-01 00:00:00.000 [INFO] ERP 工艺单更新 来源=\"工艺单页面\" 批号=\"2309B156\" "
                       "tech_id=17 应答=已更新 纸管使用记录=已写入");
    QTest::newRow("CR LF and a forged line")
        << QStringLiteral("批号=2309B156\r\n") + forged << QStringLiteral("批号=2309B156\\r\\n") + forged;
    QTest::newRow("LF, CR, U+2028, U+2029 and a forged line")
        << QStringLiteral("a\nb\rc") + QChar(0x2028) + QChar(0x2029) + forged
        << QStringLiteral("a\\nb\\rc\\u2028\\u2029") + forged;
    QTest::newRow("NEL, VT, FF, NUL") << QStringLiteral("a") + QChar(0x85) + QStringLiteral("\v\f") + QChar(0)
                                      << QStringLiteral("a\\u0085\\u000b\\u000c\\u0000");
    QTest::newRow("right-to-left override")
        << QStringLiteral("A") + QChar(0x202E) + QStringLiteral("已更新") << QStringLiteral("A\\u202e已更新");
    QTest::newRow("backslashes and quotes stay")
        << QStringLiteral("C:\\TK\\筒芯管家.exe \"x\" 'y'") << QStringLiteral("C:\\TK\\筒芯管家.exe \"x\" 'y'");
}

void TestAppLogger::outsideTextStaysOneLine()
{
    QFETCH(QString, message);
    QFETCH(QString, written);

    const QString path = tempPath(QStringLiteral("one_line.log"));
    {
        TAppLogger logger(path);
        logger.Debug(QStringLiteral("before"));
        logger.Info(message);
        logger.Debug(QStringLiteral("after"));
    }
    const QString text = readText(path);
    const QStringList lines = text.split(CrLf);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lineRegex(QStringLiteral("INFO"), written).match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    // No reader that breaks lines elsewhere (an editor at LF, CR or U+2028) finds another line either.
    QCOMPARE(text.count(u'\n'), 2);
    QCOMPARE(text.count(u'\r'), 2);
    for (const QChar c : text)
        QVERIFY2(c.category() != QChar::Separator_Line && c.category() != QChar::Separator_Paragraph &&
                     c.category() != QChar::Other_Format &&
                     (c.category() != QChar::Other_Control || c == u'\r' || c == u'\n'),
                 qPrintable(QString::number(c.unicode(), 16)));
}

void TestAppLogger::upgradeRunMarksEveryLine_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("marked");

    QTest::newRow("--upgrade") << "--upgrade" << true;
    QTest::newRow("-upgrade") << "-upgrade" << true;
    QTest::newRow("--upgrade=1") << "--upgrade=1" << true;
    QTest::newRow("-upgrade=1") << "-upgrade=1" << false;
    QTest::newRow("-Upgrade") << "-Upgrade" << false;
    QTest::newRow("/upgrade") << "/upgrade" << false;
    QTest::newRow("--admin") << "--admin" << false;
}

void TestAppLogger::upgradeRunMarksEveryLine()
{
    QFETCH(QString, option);
    QFETCH(bool, marked);

    AppOptions::setProcessArguments({QCoreApplication::applicationFilePath(), option});
    AppLogger().Debug(QStringLiteral("a"));
    AppLogger().Info(QStringLiteral("b"));
    AppLoggerFinish();

    const QStringList lines = readText(defaultLogPath()).split(CrLf);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lineRegex(QStringLiteral("DEBUG"), QStringLiteral("a"), marked).match(lines.at(0)).hasMatch());
    QVERIFY(lineRegex(QStringLiteral("INFO"), QStringLiteral("b"), marked).match(lines.at(1)).hasMatch());
    const QString end =
        QStringLiteral("<<<程序结束运行 ") + QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    QVERIFY2(lineRegex(QStringLiteral("INFO"), end, marked).match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
}

void TestAppLogger::trimRemovesOldestWholeLines_data()
{
    QTest::addColumn<QString>("oldLog");

    QTest::newRow("ascii log at the bound") << makeLog(Bound, QLatin1Char('x'));
    // One code unit each but three UTF-8 bytes: the bound counts code units, not bytes.
    QTest::newRow("chinese log at the bound") << makeLog(Bound, QChar(0x7B52));
    QTest::newRow("loaded log far above the bound") << makeLog(Bound + 50000, QLatin1Char('y'));
    QTest::newRow("new line ends exactly at the bound") << makeLog(Bound - 102, QLatin1Char('z'));
    QTest::newRow("new line three units over") << makeLog(Bound - 99, QLatin1Char('w'));
}

void TestAppLogger::trimRemovesOldestWholeLines()
{
    QFETCH(QString, oldLog);

    const QString path = tempPath(QStringLiteral("full.log"));
    writeBytes(path, oldLog.toUtf8());
    TAppLogger logger(path);
    QCOMPARE(logger.content(), oldLog);

    // 32 code units of timestamp and level plus 68 of message: a line of 100.
    const QString message(68, QLatin1Char('m'));
    logger.Debug(message);

    const QString content = logger.content();
    const QString newLine = content.mid(content.lastIndexOf(CrLf) + 2);
    QCOMPARE(newLine.size(), 100);
    QVERIFY(lineRegex(QStringLiteral("DEBUG"), message).match(newLine).hasMatch());

    const QString expected = expectedAfterTrim(oldLog, newLine);
    QCOMPARE(content.size(), expected.size());
    QVERIFY(content == expected);
    QVERIFY(content.size() <= Bound);
    QVERIFY(
        QRegularExpression(QStringLiteral("^") + Stamp + QStringLiteral(" \\[DEBUG\\] ")).match(content).hasMatch());
    checkFileHolds(path, content);
}

void TestAppLogger::overlongLineCutAtFront_data()
{
    QTest::addColumn<QString>("oldLog");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qsizetype>("keptLength");

    // Distinct digits everywhere, so a cut off by one shows in the comparison.
    QString digits;
    for (int i = 0; digits.size() < 300000; ++i)
        digits += QString::number(i) + QLatin1Char(',');

    QString emoji;
    for (int i = 0; i < 140000; ++i)
        emoji += QString::fromUcs4(U"\U0001F600");
    emoji += QLatin1Char('z');

    QTest::newRow("empty log") << QString() << digits << Bound;
    QTest::newRow("after earlier lines") << makeLog(5000, QLatin1Char('o')) << digits << Bound;
    // The cut would fall between the halves of a surrogate pair: the half is dropped too.
    QTest::newRow("inside a surrogate pair") << QString() << emoji << Bound - 1;
}

void TestAppLogger::overlongLineCutAtFront()
{
    QFETCH(QString, oldLog);
    QFETCH(QString, message);
    QFETCH(qsizetype, keptLength);

    const QString path = tempPath(QStringLiteral("long.log"));
    if (!oldLog.isEmpty())
        writeBytes(path, oldLog.toUtf8());
    TAppLogger logger(path);
    logger.Debug(message);

    const QString content = logger.content();
    QCOMPARE(content.size(), keptLength);
    QVERIFY(content == message.right(keptLength));
    QVERIFY(!content.at(0).isLowSurrogate());

    bool valid = false;
    QVERIFY(readText(path, &valid) == content);
    QVERIFY(valid);
}

void TestAppLogger::existingFileDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QString r = QString(QChar::ReplacementCharacter);
    QTest::newRow("invalid bytes") << QByteArray("2023-04-08 09:46:56.000 [DEBUG] bad \xFF\xFE end")
                                   << QStringLiteral("2023-04-08 09:46:56.000 [DEBUG] bad ") + r + r +
                                          QStringLiteral(" end");
    // A sequence cut off by the end of the file is replaced, not dropped (Qt: one per byte).
    QTest::newRow("truncated sequence at the end")
        << QByteArray("2023-04-08 09:46:56.000 [INFO] 筒\r\n2023-04-08 09:46:57.000 [INFO] \xE7\xAD")
        << QStringLiteral("2023-04-08 09:46:56.000 [INFO] 筒\r\n2023-04-08 09:46:57.000 [INFO] ") + r + r;
    QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBFold") << QStringLiteral("old");
    QTest::newRow("empty file") << QByteArray() << QString();
}

void TestAppLogger::existingFileDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    const QString path = tempPath(QStringLiteral("old.log"));
    writeBytes(path, bytes);
    TAppLogger logger(path);
    QCOMPARE(logger.content(), expected);
    QCOMPARE(readBytes(path), bytes); // loading alone does not rewrite the file

    logger.Info(QStringLiteral("next"));
    const QString content = logger.content();
    const QString newLine = content.mid(expected.isEmpty() ? 0 : expected.size() + 2);
    QCOMPARE(content, expected.isEmpty() ? newLine : expected + CrLf + newLine);
    QVERIFY(lineRegex(QStringLiteral("INFO"), QStringLiteral("next")).match(newLine).hasMatch());

    const QByteArray written = readBytes(path);
    QVERIFY(!written.startsWith("\xEF\xBB\xBF"));
    bool valid = false;
    QCOMPARE(readText(path, &valid), content);
    QVERIFY(valid);
}

void TestAppLogger::readOnlyFileStaysUnchanged()
{
    // Root may write any file; the logger treats a file without write permission as read-only
    // regardless of who runs it, so this case holds for root as well.
    const QString path = tempPath(QStringLiteral("readonly.log"));
    const QByteArray original("2023-04-08 09:46:56.000 [INFO] old");
    writeBytes(path, original);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    QString finalContent;
    {
        TAppLogger logger(path);
        logger.Debug(QStringLiteral("one"));
        logger.Info(QStringLiteral("two"));
        QCOMPARE(readBytes(path), original);
        QVERIFY(!logger.isSaved());
        const QStringList lines = logger.content().split(CrLf);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.first(), QString::fromUtf8(original));

        // The text keeps growing in memory, held to the bound.
        const QString filler(200, QLatin1Char('f'));
        for (int i = 0; i < 1500; ++i)
            logger.Debug(filler);
        QCOMPARE(readBytes(path), original);
        QVERIFY(logger.content().size() <= Bound);
        QVERIFY(logger.content().size() > Bound - 240);
        QVERIFY(!logger.content().startsWith(QString::fromUtf8(original)));

        // Writable again: the destruction saves what the file missed.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        finalContent = logger.content();
    }
    QVERIFY(readText(path) == finalContent);
}

void TestAppLogger::failedWriteIsRetriedWithoutLoss()
{
    // A regular file where the log's folder should be makes every write fail, also for root.
    const QString blocker = tempPath(QStringLiteral("folder"));
    writeBytes(blocker, "not a folder");
    const QString path = blocker + QStringLiteral("/app.log");

    TAppLogger logger(path);
    logger.Debug(QStringLiteral("one"));
    logger.Debug(QStringLiteral("two"));
    QVERIFY(!logger.isSaved());
    QVERIFY(!QFileInfo(path).exists());

    QVERIFY(QFile::remove(blocker));
    QVERIFY(QDir().mkdir(blocker));
    logger.Info(QStringLiteral("three"));
    QVERIFY(logger.isSaved());

    const QStringList lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lineRegex(QStringLiteral("DEBUG"), QStringLiteral("one")).match(lines.at(0)).hasMatch());
    QVERIFY(lineRegex(QStringLiteral("DEBUG"), QStringLiteral("two")).match(lines.at(1)).hasMatch());
    QVERIFY(lineRegex(QStringLiteral("INFO"), QStringLiteral("three")).match(lines.at(2)).hasMatch());
}

// A rewrite that cannot replace the file (on Windows another program holding it open; here a name
// so long that the file a rewrite writes beside it cannot be made) leaves every line appended
// beyond the bound, none held back to be lost at the end.
void TestAppLogger::refusedRewriteAppendsInstead()
{
    const QString path = tempPath(QString(241, QLatin1Char('n')) + QStringLiteral(".log"));
    const QString filler(1000, QLatin1Char('x'));
    const int count = 400;
    {
        TAppLogger logger(path);
        for (int i = 0; i < count; ++i)
            logger.Debug(filler + QStringLiteral(" %1").arg(i));
        QVERIFY(logger.isSaved());
    }
    bool valid = false;
    const QString file = readText(path, &valid);
    QVERIFY(valid);
    QVERIFY(file.size() > TAppLogger::MaxContentLength + TAppLogger::MaxFileSlack);
    const QStringList lines = file.split(CrLf);
    QCOMPARE(lines.size(), count);
    for (int i = 0; i < count; ++i)
        QVERIFY2(
            lineRegex(QStringLiteral("DEBUG"), filler + QStringLiteral(" %1").arg(i)).match(lines.at(i)).hasMatch(),
            qPrintable(QString::number(i)));
}

void TestAppLogger::readFailurePropagates_data()
{
    QTest::addColumn<bool>("asDirectory");

    // Root reads any file, so only the directory makes the read fail there.
    QTest::newRow("log path is a directory") << true;
    QTest::newRow("no read permission") << false;
}

void TestAppLogger::readFailurePropagates()
{
    QFETCH(bool, asDirectory);
    if (!asDirectory && runningAsRoot())
        QSKIP("root reads files without read permission");
#if defined(Q_OS_WIN)
    if (!asDirectory)
        QSKIP("a Windows file has no read bit that Qt could take away");
#endif

    const QString path = defaultLogPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (asDirectory) {
        QVERIFY(QDir().mkdir(path));
    } else {
        writeBytes(path, "old");
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    }

    try {
        AppLogger().Debug(QStringLiteral("lost"));
        QFAIL("reading the existing log should have failed");
    } catch (const EAppError &e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
    }
    // No logger was kept: the next call tries again.
    QVERIFY_THROWS_EXCEPTION(EAppError, AppLogger());
    AppLoggerFinish();

    if (asDirectory)
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QFile::remove(path));
    AppLogger().Info(QStringLiteral("after"));
    const QStringList lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lineRegex(QStringLiteral("INFO"), QStringLiteral("after")).match(lines.first()).hasMatch());
}

void TestAppLogger::concurrentLinesStayWhole()
{
    const QString path = tempPath(QStringLiteral("threads.log"));
    TAppLogger logger(path);
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 150;

    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([&logger, t] {
            for (int n = 0; n < linesPerThread; ++n)
                logger.Debug(QStringLiteral("t%1 n%2 %3").arg(t).arg(n).arg(QString(50, QLatin1Char('p'))));
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(120000));

    const QString content = logger.content();
    QVERIFY(readText(path) == content);
    const QStringList lines = content.split(CrLf);
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    const QRegularExpression re(QStringLiteral("^%1 \\[DEBUG\\] t(\\d) n(\\d+) p{50}$").arg(Stamp));
    int next[threadCount] = {};
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = re.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line.left(120)));
        const int t = m.captured(1).toInt();
        QCOMPARE(m.captured(2).toInt(), next[t]++);
    }
}

// A long run at the bound: every line reaches the file at once, the file never outgrows its own bound
// and is rewritten to exactly the text whenever it would.
void TestAppLogger::fileStaysBoundedAtTheBound()
{
    const QString path = tempPath(QStringLiteral("steady.log"));
    writeBytes(path, makeLog(Bound, QLatin1Char('s')).toUtf8());
    TAppLogger logger(path);
    int rewrites = 0;
    qint64 lastSize = QFileInfo(path).size();
    for (int i = 0; i < 3000; ++i) {
        logger.Debug(QStringLiteral("line %1 %2").arg(i).arg(QString(60, QChar(0x7B52))));
        QVERIFY(logger.isSaved());
        const qint64 size = QFileInfo(path).size();
        const bool rewritten = size < lastSize;
        rewrites += rewritten ? 1 : 0;
        lastSize = size;
        if (i % 100 == 0 || rewritten) {
            checkFileHolds(path, logger.content());
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(logger.content().size() <= Bound);
    }
    checkFileHolds(path, logger.content());
    QVERIFY2(rewrites >= 2, qPrintable(QString::number(rewrites))); // 3000 lines of ~100 units
    QVERIFY(rewrites < 100);                                        // not one per line
}

void TestAppLogger::fileChangedByOthersIsAppendedTo_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("removed") << "remove";
    QTest::newRow("emptied") << "truncate";
    QTest::newRow("other bytes appended") << "append";
    QTest::newRow("replaced by a shorter text") << "replace";
}

// Somebody else changed the file: a line goes after what the file holds now, whatever the logger
// wrote before or remembers; nobody's text is replaced by the logger's own.
void TestAppLogger::fileChangedByOthersIsAppendedTo()
{
    QFETCH(QString, change);
    const QString path = tempPath(QStringLiteral("shared.log"));
    TAppLogger logger(path);
    logger.Info(QStringLiteral("one"));
    logger.Info(QStringLiteral("two"));
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("truncate")) {
        writeBytes(path, {});
    } else if (change == QLatin1String("append")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(" garbage");
    } else {
        writeBytes(path, "other");
    }
    const QString old = readText(path);
    logger.Info(QStringLiteral("three"));

    const QString text = readText(path);
    const QString prefix = old.isEmpty() ? old : old + CrLf;
    QVERIFY2(text.startsWith(prefix), qPrintable(text));
    QVERIFY2(lineRegex(QStringLiteral("INFO"), QStringLiteral("three")).match(text.mid(prefix.size())).hasMatch(),
             qPrintable(text));
    // The logger's own text is what it wrote, whatever became of the file.
    QCOMPARE(logger.content().split(CrLf).size(), 3);
}

// Two copies that write one log (each with its own memory of it): every line reaches the file after
// the lines already there.
void TestAppLogger::twoLoggersKeepEachOthersLines()
{
    const QString path = tempPath(QStringLiteral("two.log"));
    writeBytes(path, "2023-04-08 09:46:56.000 [INFO] old");
    TAppLogger a(path);
    TAppLogger b(path);
    a.Info(QStringLiteral("A1"));
    b.Info(QStringLiteral("B1"));
    b.Info(QStringLiteral("B2"));
    a.Info(QStringLiteral("A2"));
    QVERIFY(a.isSaved());
    QVERIFY(b.isSaved());

    const QStringList lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("2023-04-08 09:46:56.000 [INFO] old"));
    const QStringList messages{QStringLiteral("A1"), QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("A2")};
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(lineRegex(QStringLiteral("INFO"), messages.at(i)).match(lines.at(i + 1)).hasMatch(),
                 qPrintable(lines.at(i + 1)));
}

// Two copies take turns at the bound, so both cut the file back many times: the file always ends
// with the lines written last, whoever wrote them, as many as the bound keeps.
void TestAppLogger::twoLoggersCutBackWhatIsOnDisk()
{
    const QString path = tempPath(QStringLiteral("turns.log"));
    writeBytes(path, makeLog(Bound - 5000, QLatin1Char('o')).toUtf8());
    TAppLogger a(path);
    TAppLogger b(path);
    QMap<QString, int> written{{QStringLiteral("a"), 0}, {QStringLiteral("b"), 0}};
    QStringList order;
    int cutBacks = 0;
    qint64 lastSize = QFileInfo(path).size();
    // Irregular turns (a a a b a b b …) and lines of different lengths.
    for (int i = 0; i < 4000; ++i) {
        const bool first = (i * 7 + i / 3) % 5 < 3;
        const QString tag = first ? QStringLiteral("a") : QStringLiteral("b");
        const QString message = QStringLiteral("%1 %2 %3")
                                    .arg(tag)
                                    .arg(written.value(tag))
                                    .arg(QString(40 + (i * 13) % 120, QLatin1Char('x')));
        (first ? a : b).Debug(message);
        ++written[tag];
        order << message;
        const qint64 size = QFileInfo(path).size();
        cutBacks += size < lastSize ? 1 : 0;
        const bool check = size < lastSize || i % 97 == 0;
        lastSize = size;
        if (!check)
            continue;
        const WritersLeft left = writersLeft(path, written);
        QVERIFY2(left.problem.isEmpty(), qPrintable(QStringLiteral("after line %1: ").arg(i) + left.problem));
        // Exactly the lines written last, in the order written.
        QCOMPARE(left.lines, order.mid(order.size() - left.lines.size()));
        QVERIFY(left.units <= TAppLogger::MaxContentLength + TAppLogger::MaxFileSlack);
        // Before the first cut-back the file holds every line; after, all that the bound allows: at
        // most one line less.
        if (cutBacks == 0)
            QCOMPARE(left.lines, order);
        else
            QVERIFY2(left.units > TAppLogger::MaxContentLength - 200, qPrintable(QString::number(left.units)));
    }
    QVERIFY2(cutBacks >= 3, qPrintable(QString::number(cutBacks)));
}

// Two loggers of one file in two threads of one process, past the bound: their locks on the file
// exclude each other as those of two processes do. Each line notes how many lines the other writer
// had finished before it was written: a line written after a line that the file keeps must be kept.
void TestAppLogger::twoLoggersInThreadsLoseNoLine()
{
    const QString path = tempPath(QStringLiteral("threads2.log"));
    TAppLogger a(path);
    TAppLogger b(path);
    constexpr int count = 2500;
    const QString filler(150, QLatin1Char('x'));
    const QString tags[2] = {QStringLiteral("a"), QStringLiteral("b")};
    std::atomic<int> done[2] = {0, 0};
    std::vector<int> seen[2] = {std::vector<int>(count), std::vector<int>(count)};
    const auto write = [&](int w) {
        TAppLogger &logger = w == 0 ? a : b;
        for (int n = 0; n < count; ++n) {
            seen[w][n] = done[1 - w].load();
            logger.Debug(QStringLiteral("%1 %2 %3").arg(tags[w]).arg(n).arg(filler));
            done[w].store(n + 1);
        }
    };
    std::unique_ptr<QThread> second(QThread::create(write, 1));
    second->start();
    write(0);
    QVERIFY(second->wait(120000));

    const WritersLeft left = writersLeft(path, {{tags[0], count}, {tags[1], count}});
    QVERIFY2(left.problem.isEmpty(), qPrintable(left.problem));
    QVERIFY(left.units <= TAppLogger::MaxContentLength + TAppLogger::MaxFileSlack);
    QVERIFY2(left.units > TAppLogger::MaxContentLength - 200, qPrintable(QString::number(left.units)));
    for (int w = 0; w < 2; ++w) {
        const int firstKept = count - left.kept.value(tags[w]);
        const int otherFirstKept = count - left.kept.value(tags[1 - w]);
        for (int n = 0; n < firstKept; ++n)
            QVERIFY2(seen[w][n] - 1 < otherFirstKept,
                     qPrintable(QStringLiteral("%1 %2 is lost, written after %3 %4, which is kept")
                                    .arg(tags[w])
                                    .arg(n)
                                    .arg(tags[1 - w])
                                    .arg(seen[w][n] - 1)));
    }
}

void TestAppLogger::twoProcessesLoseNoLine_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("filler");
    QTest::addColumn<bool>("pastTheBound");

    QTest::newRow("below the bound") << 400 << 100 << false;
    QTest::newRow("cut back many times") << 3000 << 150 << true;
}

// Two copies of the program as separate processes, started together on one log.
void TestAppLogger::twoProcessesLoseNoLine()
{
    QFETCH(int, count);
    QFETCH(int, filler);
    QFETCH(bool, pastTheBound);

    const QString path = tempPath(QStringLiteral("processes.log"));
    writeBytes(path, "2023-04-08 09:46:56.000 [INFO] old");
    const QStringList tags{QStringLiteral("p"), QStringLiteral("q")};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &tag : tags) {
        writers.push_back(std::make_unique<QProcess>());
        QProcess &writer = *writers.back();
        writer.start(QStringLiteral(LOG_WRITER_PATH), {path, tag, QString::number(count), QString::number(filler)});
        QVERIFY2(writer.waitForStarted(30000), qPrintable(writer.errorString()));
    }
    for (auto &writer : writers) {
        while (!writer->canReadLine())
            QVERIFY2(writer->waitForReadyRead(30000), "a writer did not get ready");
        QCOMPARE(writer->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto &writer : writers)
        writer->write("go\n");
    for (auto &writer : writers) {
        QVERIFY(writer->waitForFinished(180000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    QMap<QString, int> written;
    for (const QString &tag : tags)
        written[tag] = count;
    const WritersLeft left = writersLeft(path, written);
    QVERIFY2(left.problem.isEmpty(), qPrintable(left.problem));
    QVERIFY(left.units <= TAppLogger::MaxContentLength + TAppLogger::MaxFileSlack);
    if (pastTheBound) {
        QVERIFY2(left.units > TAppLogger::MaxContentLength - 250, qPrintable(QString::number(left.units)));
    } else {
        QCOMPARE(left.kept, written);
        QVERIFY(readText(path).startsWith(QStringLiteral("2023-04-08 09:46:56.000 [INFO] old\r\n")));
    }
}

// Another copy that hangs while it holds the log's lock: a burst of lines waits for it once, then is
// appended without it, every line in the file; once the lock is free it is taken again, and a new
// hold is waited for again.
void TestAppLogger::heldLockCostsOneWait()
{
    const QString path = tempPath(QStringLiteral("held.log"));
    writeBytes(path, "2023-04-08 09:46:56.000 [INFO] old");
    QFile holder(path + QStringLiteral(".lock"));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    QCOMPARE(Platform::lockFile(holder, 0), Platform::FileLock::Held);

    TAppLogger logger(path);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 5; ++i)
        logger.Debug(QStringLiteral("held %1").arg(i));
    const qint64 fiveLines = timer.elapsed();
    // One wait of a second; a wait per line took five.
    QVERIFY2(fiveLines >= 900 && fiveLines < 2500, qPrintable(QString::number(fiveLines)));
    QVERIFY(logger.isSaved());
    QStringList lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 6);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(lineRegex(QStringLiteral("DEBUG"), QStringLiteral("held %1").arg(i)).match(lines.at(i + 1)).hasMatch(),
                 qPrintable(lines.at(i + 1)));

    // Let go: the next line takes the lock and ends the pause, so a hold anew is waited for again.
    Platform::unlockFile(holder);
    logger.Debug(QStringLiteral("free"));
    QCOMPARE(Platform::lockFile(holder, 0), Platform::FileLock::Held); // the line let go of it too
    timer.restart();
    logger.Debug(QStringLiteral("held again"));
    const qint64 again = timer.elapsed();
    QVERIFY2(again >= 900, qPrintable(QString::number(again)));
    Platform::unlockFile(holder);
    lines = readText(path).split(CrLf);
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines.at(6).endsWith(QStringLiteral(" [DEBUG] free")));
    QVERIFY(lines.at(7).endsWith(QStringLiteral(" [DEBUG] held again")));
}

int main(int argc, char *argv[])
{
    // The configuration directory must lead into a scratch folder before anything asks for it. On
    // Windows it is the folder Windows names (a throwaway wine prefix's).
    QTemporaryDir dataHome;
    if (!dataHome.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QCoreApplication app(argc, argv);
#if defined(Q_OS_WIN)
    TestAppLogger test(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#else
    TestAppLogger test(dataHome.path());
#endif
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_logger.moc"
