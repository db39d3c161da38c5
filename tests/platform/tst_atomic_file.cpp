// Files written under a temporary name and moved over their target: the result has the mode of a
// newly created file (whatever the replaced file had), and a failure leaves the target as it was
// with nothing left beside it.

#include "platform/atomic_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#if defined(Q_OS_UNIX)
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}
#endif

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
#if defined(Q_OS_UNIX)
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
#else
    Q_UNUSED(mode);     // a Windows file has its folder's access list, no mode
#endif
}

// Sets the umask for one test and puts the old one back.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void modeOfANewFile_data();
    void modeOfANewFile();
    void writerByName();
    void failedCommitKeepsTarget();
    void droppedWithoutCommit();

private:
    QStringList folderEntries() const
    {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // A folder of its own for each test, so that what one failure leaves behind is not counted
    // against the next.
    std::optional<QTemporaryDir> m_dir;
};

void TestAtomicFile::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void TestAtomicFile::modeOfANewFile_data()
{
    QTest::addColumn<uint>("umask");
    QTest::addColumn<int>("existingMode"); // -1: no file there yet
    QTest::addColumn<uint>("expected");

    QTest::newRow("new file, umask 022") << 022u << -1 << 0644u;
    QTest::newRow("new file, umask 002") << 002u << -1 << 0664u;
    QTest::newRow("new file, umask 077") << 077u << -1 << 0600u;
    // A colleague's readable file replaced by an export stays readable to them.
    QTest::newRow("replaces a 0644 file, umask 022") << 022u << 0644 << 0644u;
    QTest::newRow("replaces a 0600 file, umask 022") << 022u << 0600 << 0644u;
    QTest::newRow("replaces a 0666 file, umask 027") << 027u << 0666 << 0640u;
}

void TestAtomicFile::modeOfANewFile()
{
    QFETCH(uint, umask);
    QFETCH(int, existingMode);
    QFETCH(uint, expected);
    const QString target =
        m_dir->filePath(QStringLiteral("工作簿 %1.xlsx").arg(QString::fromUtf8(QTest::currentDataTag())));
    if (existingMode >= 0)
        writeFile(target, "old", mode_t(existingMode));

    const UmaskScope mask(static_cast<mode_t>(umask));
    TAtomicFile file(target);
    QVERIFY2(file.open(), qPrintable(file.errorString()));
    QVERIFY(QFileInfo(file.temporaryPath()).absolutePath() == QFileInfo(target).absolutePath());
    QCOMPARE(file.file().write("new content"), 11);
    QVERIFY2(file.commit(), qPrintable(file.errorString()));

    QCOMPARE(readAll(target), QByteArray("new content"));
#if defined(Q_OS_UNIX)
    QCOMPARE(uint(modeOf(target)), expected);
#else
    Q_UNUSED(expected); // Windows gives a new file its folder's access list: the writing and the replacing are tested
#endif
    QVERIFY(!QFile::exists(file.temporaryPath()));
    QVERIFY(QFile::remove(target));
    QCOMPARE(folderEntries(), QStringList{});
}

// A writer that opens the file by name (the XLSX library) writes to the temporary path.
void TestAtomicFile::writerByName()
{
    const UmaskScope mask(022);
    const QString target = m_dir->filePath(QStringLiteral("by name"));
    writeFile(target, "old", 0600);
    TAtomicFile file(target);
    QVERIFY(file.open());
    file.file().close();
    {
        QFile writer(file.temporaryPath());
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
        writer.write("written by name");
    }
    QCOMPARE(readAll(target), QByteArray("old")); // nothing shows before the commit
    QVERIFY2(file.commit(), qPrintable(file.errorString()));
    QCOMPARE(readAll(target), QByteArray("written by name"));
#if defined(Q_OS_UNIX)
    QCOMPARE(uint(modeOf(target)), 0644u);
#endif
    QVERIFY(QFile::remove(target));
}

void TestAtomicFile::failedCommitKeepsTarget()
{
    // A folder cannot be replaced by a file: the move fails after everything was written.
    const QString target = m_dir->filePath(QStringLiteral("a folder"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    TAtomicFile file(target);
    QVERIFY(file.open());
    file.file().write("content");
    QVERIFY(!file.commit());
    QVERIFY(!file.errorString().isEmpty());
    QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
    QCOMPARE(folderEntries(), QStringList{});
    QVERIFY(QDir(target).removeRecursively());

    // A folder that does not exist: refused at once.
    TAtomicFile missing(m_dir->filePath(QStringLiteral("no such folder/file")));
    QVERIFY(!missing.open());
    QVERIFY(!missing.errorString().isEmpty());
    QVERIFY(!missing.commit());
}

void TestAtomicFile::droppedWithoutCommit()
{
    const QString target = m_dir->filePath(QStringLiteral("kept"));
    writeFile(target, "kept", 0644);
    {
        TAtomicFile file(target);
        QVERIFY(file.open());
        file.file().write("half a file");
    }
    QCOMPARE(readAll(target), QByteArray("kept"));
    QCOMPARE(folderEntries(), QStringList{QStringLiteral("kept")});
    QVERIFY(QFile::remove(target));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"
