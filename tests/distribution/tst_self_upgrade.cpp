// Publishing the running build and upgrading to a newer one, against the test ERP's software
// library: the new-build check, the upload of the signed stamp, the verification of downloads (a
// newer signed build of this program for this system, listed as signed), the private folder of
// the download and the helper, and the hand-over to the real upgrade helper.

#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "distribution/build_signature.h"
#include "distribution/self_upgrade.h"

#include "model/file_server.h"

#include "database/mysql_lib_loader.h"

#include "base/app_error.h"
#include "base/build_identity.h"
#include "base/config_dir.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString Os = QStringLiteral("WIN32");
const QString Own = QStringLiteral("2023-04-08 09:46:56");

TStoreSettings storeSettings()
{
    AppSettings::install(TestErp::settings());
    return TStoreSettings::fromAppSettings();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The installed program's file name: Windows starts only files named .exe.
#if defined(Q_OS_WIN)
const QString ProgramName = QStringLiteral("tube keeper.exe");
const QString HelperName = QStringLiteral("copy_and_run.exe");
#else
const QString ProgramName = QStringLiteral("tube keeper");
const QString HelperName = QStringLiteral("copy_and_run");
#endif

// A stand-in for a new build: a real program of this system that, once started, records that it
// ran in the file ranMarker() names (a signature trailer after it does not stop it from running).
QByteArray recordingBuild() { return readFile(QStringLiteral(RECORDING_BUILD_PATH)); }

QString ranMarker(const QString &program) { return program + QStringLiteral(".ran"); }

} // namespace

class TestSelfUpgrade : public QObject
{
    Q_OBJECT

    TMySQLLibLoader m_clientLibrary;
    QTemporaryDir m_dir;
    BuildSignature::KeyPair m_keys;
    std::unique_ptr<TFileSerevrManager> m_store;
    std::unique_ptr<QWidget> m_window;
    QToolButton *m_upload = nullptr;
    QToolButton *m_upgrade = nullptr;
    std::unique_ptr<TSelfUpgrade> m_self;
    QList<int> m_progress;

    // A program file in the install folder, named as the stored build.
    QString programPath() const { return m_dir.filePath(QStringLiteral("安装 目录/") + ProgramName); }
    QString tempFolder() const { return m_dir.filePath(QStringLiteral("临时 目录")); }
    QString publishPath() const { return m_dir.filePath(QStringLiteral("publish/") + ProgramName); }

    // Signs a file as the plant's signer does, for this program and system unless told otherwise.
    void sign(const QString &file, const QString &stamp, const QString &program = BuildIdentity::appTitle(),
              const QString &system = BuildIdentity::buildSystem())
    {
        BuildSignature::Manifest build = BuildSignature::manifestOf(stamp);
        build.program = program;
        build.system = system;
        BuildSignature::signFile(file, m_keys.secretKey, build);
    }

    void storeBuild(const QString &file, const QString &version)
    {
        QString error;
        QVERIFY2(m_store->UploadFile(file, Os, version, QStringLiteral("筒芯管家"), QString(), error),
                 qPrintable(error));
    }

    void waitForList()
    {
        const int before = m_store->refreshCount();
        QElapsedTimer t;
        t.start();
        while (m_store->refreshCount() <= before && t.elapsed() < 10000)
            QTest::qWait(20);
        QVERIFY(m_store->refreshCount() > before);
    }

private slots:
    void initTestCase()
    {
        // The client library, loaded before the first connection as the program's data module does
        // (on Windows the driver finds it in no other way).
        m_clientLibrary.loadFrom(ConfigDir::path());
        QVERIFY(m_dir.isValid());
        QVERIFY2(recordingBuild().size() > 0, RECORDING_BUILD_PATH);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("安装 目录"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("publish"))));
        m_keys = BuildSignature::generateKeyPair();
    }

    void init()
    {
        TestErp::Direct db(QStringLiteral("software_lib"));
        db.exec(QStringLiteral("DELETE FROM file_data"));
        db.exec(QStringLiteral("DELETE FROM files"));
        m_store = std::make_unique<TFileSerevrManager>(storeSettings(), TFileServerTiming{200, 100});
        m_window = std::make_unique<QWidget>();
        m_upload = new QToolButton(m_window.get());
        m_upgrade = new QToolButton(m_window.get());
        m_upgrade->setEnabled(false);
        m_progress.clear();
        m_self = std::make_unique<TSelfUpgrade>(m_store.get(), m_window.get(), m_upload, m_upgrade,
                                                [this](int p) { m_progress << p; });
        m_self->programPath = programPath();
        // Made by the upgrade itself, as the program makes its private folder.
        QDir(tempFolder()).removeRecursively();
        QFile::remove(tempFolder());
        m_self->tempDir = tempFolder() + QLatin1Char('/');
        m_self->publicKey = m_keys.publicKey;
        m_self->buildStamp = Own;
        m_self->processId = 0; // this test is not the program the helper replaces
    }

    void cleanup()
    {
        m_self.reset();
        m_window.reset();
        m_store.reset();
    }

    void newerBuild_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("newer");
        QTest::newRow("one second later") << "2023-04-08 09:46:57" << true;
        QTest::newRow("the same stamp") << "2023-04-08 09:46:56" << false;
        QTest::newRow("nothing stored") << "" << false;
        QTest::newRow("a prefix") << "2023-04-08" << false;
        QTest::newRow("text order, not dates") << "2023-4-9" << true;
        QTest::newRow("earlier") << "2023-04-08 09:46:55" << false;
    }
    void newerBuild()
    {
        QFETCH(QString, stored);
        QFETCH(bool, newer);
        QCOMPARE(TSelfUpgrade::isNewerBuild(stored, Own), newer);
    }

    // The idle tick against the real store: a newer build enables the button, later ticks blink
    // it, and a deletion in the store does not take it back.
    void checkEnablesAndBlinks()
    {
        QVERIFY(writeFile(programPath(), "new build"));
        m_self->checkNewBuild();
        QVERIFY(!m_upgrade->isEnabled());
        storeBuild(programPath(), QStringLiteral("2023-04-08 09:46:57"));
        waitForList();
        m_self->checkNewBuild();
        QVERIFY(m_self->newVersionFound());
        QVERIFY(m_upgrade->isEnabled());
        const QColor red(255, 0, 0);
        QVERIFY(m_upgrade->palette().color(QPalette::ButtonText) != red);
        m_self->checkNewBuild();
        QCOMPARE(m_upgrade->palette().color(QPalette::ButtonText), red);
        m_self->checkNewBuild();
        QCOMPARE(m_upgrade->palette().color(QPalette::ButtonText), QColor(Qt::black));

        TestErp::Direct db(QStringLiteral("software_lib"));
        db.exec(QStringLiteral("DELETE FROM file_data"));
        db.exec(QStringLiteral("DELETE FROM files"));
        waitForList();
        m_self->checkNewBuild();
        QVERIFY(m_upgrade->isEnabled());
    }

    void upload_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("listed"); // the version in the library before; empty: none
        QTest::newRow("signed build") << "signed" << QStringLiteral("上传成功") << QString();
        QTest::newRow("signed build, an older one listed")
            << "signed" << QStringLiteral("上传成功") << QStringLiteral("2023-04-07 12:00:00");
        // An administrator on an older build must not take the newer one away from every installation.
        QTest::newRow("signed build, a newer one listed")
            << "signed"
            << QStringLiteral(
                   "上传失败：软件库中已发布的版本 2023-04-09 08:00:00 比要上传的版本 %1 新，不能上传较旧的版本")
                   .arg(Own)
            << QStringLiteral("2023-04-09 08:00:00");
        QTest::newRow("signed build, already listed")
            << "signed" << QStringLiteral("上传失败：软件库中已经发布了版本 %1，无需再上传").arg(Own) << Own;
        QTest::newRow("unsigned build") << "unsigned"
                                        << QStringLiteral(
                                               "上传失败：本程序没有用本厂的密钥签名（或签名后被改动过），不能上传")
                                        << QString();
        QTest::newRow("missing program file")
            << "missing" << QStringLiteral("上传失败：要上传的文件不存在") << QString();
        QTest::newRow("built without a key")
            << "no key" << QStringLiteral("上传失败：本程序构建时没有配置升级公钥，无法确认它的签名，不能上传")
            << QString();
        // The signature must name this very build, or installations would take it for another.
        const QString title = BuildIdentity::appTitle();
        const QString system = BuildIdentity::buildSystem();
        QTest::newRow("signed with another stamp")
            << "other stamp"
            << QStringLiteral("上传失败：本程序的签名（%1，%2，版本 2023-04-09 08:00:00）与本程序（%1，%2，版本 "
                              "%3）不符，不能上传")
                   .arg(title, system, Own)
            << QString();
        QTest::newRow("signed for another system")
            << "other system"
            << QStringLiteral(
                   "上传失败：本程序的签名（%1，windows-x86，版本 %3）与本程序（%1，%2，版本 %3）不符，不能上传")
                   .arg(title, system, Own)
            << QString();
    }
    void upload()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, listed);
        if (!listed.isEmpty()) {
            QVERIFY(writeFile(publishPath(), "a build published earlier"));
            storeBuild(publishPath(), listed);
        }
        QFile::remove(programPath());
        if (kind != QLatin1String("missing"))
            QVERIFY(writeFile(programPath(), "the running build"));
        if (kind == QLatin1String("signed") || kind == QLatin1String("no key"))
            sign(programPath(), Own);
        if (kind == QLatin1String("no key"))
            m_self->publicKey.clear();
        if (kind == QLatin1String("other stamp"))
            sign(programPath(), QStringLiteral("2023-04-09 08:00:00"));
        if (kind == QLatin1String("other system"))
            sign(programPath(), Own, BuildIdentity::appTitle(), QStringLiteral("windows-x86"));
        TFakeDialogs dialogs;
        m_self->sbtUploadSelfClick();
        QVERIFY(m_upload->isHidden()); // whatever the outcome
        QVERIFY(m_window->isEnabled());
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.lastText(), message);
        const QVariant stored =
            TestErp::Direct(QStringLiteral("software_lib"))
                .scalar(QStringLiteral("SELECT fversion FROM files WHERE fname = ?"), {ProgramName});
        const bool published = message == QStringLiteral("上传成功");
        QCOMPARE(stored.toString(), published ? Own : listed);
        if (published)
            QCOMPARE(m_progress, (QList<int>{0, 1, 2, 2, -1}));
    }

    // Nothing runs a stored build that is not a complete newer build of this program for this
    // system, signed with the trusted key and listed under the version it was signed with.
    void badBuildsAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("signedStamp"); // empty: not signed
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("reason");
        const QString newer = QStringLiteral("2023-04-09 00:00:00");
        const QString older = QStringLiteral("2023-04-08 09:00:00");
        QTest::newRow("unsigned") << "plain" << QString() << newer << "没有签名";
        QTest::newRow("signed with another key") << "other key" << newer << newer << "不是用本厂的密钥";
        QTest::newRow("tampered after signing") << "tampered" << newer << newer << "已被改动";
        QTest::newRow("truncated after signing") << "truncated" << newer << newer << "不完整";
        // A genuinely signed older build replayed under a newer listed version.
        QTest::newRow("older signed build listed as newer") << "plain" << older << "2099-01-01 00:00:00"
                                                            << "与软件库登记的版本（2099-01-01 00:00:00）不符";
        QTest::newRow("older signed build listed as it is") << "plain" << older << older << "不比本程序的版本";
        QTest::newRow("stamp not the listed one") << "plain" << newer << "2023-04-10 00:00:00"
                                                  << "不符";
        QTest::newRow("build for another system") << "other system" << newer << newer << "另一个系统";
        QTest::newRow("build of another program") << "other program" << newer << newer << "另一个程序";
    }
    void badBuildsAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, signedStamp);
        QFETCH(QString, listed);
        QFETCH(QString, reason);
        // Where the build would record it, had it been installed and started.
        const QString marker = ranMarker(programPath());
        QFile::remove(marker);
        QVERIFY(writeFile(publishPath(), recordingBuild() + QByteArray(300000, 'b')));
        if (kind == QLatin1String("other key"))
            BuildSignature::signFile(publishPath(), BuildSignature::generateKeyPair().secretKey,
                                     BuildSignature::manifestOf(signedStamp));
        else if (kind == QLatin1String("other system"))
            sign(publishPath(), signedStamp, BuildIdentity::appTitle(),
                 BuildIdentity::buildSystem().startsWith(QStringLiteral("windows")) ? QStringLiteral("linux-x86_64")
                                                                                    : QStringLiteral("windows-x86_64"));
        else if (kind == QLatin1String("other program"))
            sign(publishPath(), signedStamp, QStringLiteral("纱管管家"));
        else if (!signedStamp.isEmpty())
            sign(publishPath(), signedStamp);
        if (kind == QLatin1String("tampered") || kind == QLatin1String("truncated")) {
            QByteArray bytes = readFile(publishPath());
            if (kind == QLatin1String("tampered"))
                bytes[1000] = 'X';
            else
                bytes.remove(100000, 4096);
            QVERIFY(writeFile(publishPath(), bytes));
        }
        storeBuild(publishPath(), listed);
        QVERIFY(writeFile(programPath(), "old build"));
        TFakeDialogs dialogs;
        QVERIFY(!m_self->sbtUpgradeSelfClick());
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.lastText().startsWith(QStringLiteral("下载失败：")), qPrintable(dialogs.lastText()));
        QVERIFY2(dialogs.lastText().contains(reason), qPrintable(dialogs.lastText()));
        QVERIFY(!m_progress.contains(-1));
        QVERIFY(!QFileInfo::exists(m_self->downloadPath()));
        QVERIFY(!QFileInfo::exists(m_self->helperPath()));
        QCOMPARE(QDir(tempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
        QCOMPARE(readFile(programPath()), QByteArray("old build"));
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(marker));
        // Nor did it run from the private folder (it would have recorded it there).
        QCOMPARE(QDir(tempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
    }

    // A signed newer build goes through the real helper: it replaces the program file and starts it.
    void upgradeHandsOverToTheHelper()
    {
        const QString marker = ranMarker(programPath());
        QFile::remove(marker);
        QVERIFY(writeFile(publishPath(), recordingBuild()));
        sign(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        storeBuild(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        QVERIFY(writeFile(programPath(), "old build"));

        TFakeDialogs dialogs;
        QVERIFY(m_self->sbtUpgradeSelfClick());
        QCOMPARE(dialogs.texts(),
                 QStringList{QStringLiteral("下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待...")});
        // From 0 up to 100 in steps as the chunks arrive (their number follows the build's size),
        // then the bar hidden.
        QVERIFY2(m_progress.size() >= 4 && m_progress.first() == 0 && m_progress.last() == -1 &&
                     m_progress[m_progress.size() - 2] == 100 &&
                     std::is_sorted(m_progress.begin(), m_progress.end() - 1),
                 qPrintable(QString::number(m_progress.size())));
        QCOMPARE(readFile(m_self->helperPath()), readFile(QStringLiteral(":/COPY_AND_RUN")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        QCOMPARE(readFile(programPath()), readFile(publishPath()));
        QVERIFY(QFileInfo(programPath()).isExecutable());
        // The helper says OK once the new build has come up (it ran and ended without an error).
        const QString logPath = m_self->tempDir + QStringLiteral("copy_and_run.log");
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(logPath).contains("OK."), readFile(logPath).constData(), 10000);
#if defined(Q_OS_UNIX)
        // The download and the helper lived in a folder of this user's own. (Windows' TEMP is the
        // user's own by its access list; the program does not set one.)
        struct stat info
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(tempFolder()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
#endif
    }

    // The helper is told the old program's process and waits for it, whatever its file allows
    // meanwhile (Linux would let it be replaced while it runs).
    void helperWaitsForTheOldProgramsProcess()
    {
        const QString marker = ranMarker(programPath());
        QFile::remove(marker);
        QVERIFY(writeFile(publishPath(), recordingBuild()));
        sign(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        storeBuild(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        const QByteArray oldBuild = recordingBuild() + QByteArray("the old build");
        QVERIFY(writeFile(programPath(), oldBuild));
        QVERIFY(QFile::setPermissions(programPath(), QFile::permissions(programPath()) | QFileDevice::ExeOwner));
        QProcess old;
        old.start(programPath(), {QStringLiteral("hold"), QStringLiteral("4")});
        QVERIFY(old.waitForStarted());
        const auto endOld = qScopeGuard([&old] {
            old.kill();
            old.waitForFinished();
        });
        m_self->processId = old.processId();

        TFakeDialogs dialogs;
        QVERIFY(m_self->sbtUpgradeSelfClick());
        QTest::qWait(1500);
        QCOMPARE(old.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(readFile(programPath()), oldBuild);
        QVERIFY(old.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        QCOMPARE(readFile(programPath()), readFile(publishPath()));
        const QString logPath = m_self->tempDir + QStringLiteral("copy_and_run.log");
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(logPath).contains("OK."), readFile(logPath).constData(), 10000);
        QVERIFY2(readFile(logPath).contains("Param 3: " + QByteArray::number(m_self->processId)),
                 readFile(logPath).constData());
    }

    // A program file the helper could not replace: the user is told before anything is downloaded,
    // and nothing closes.
    void programThatCannotBeReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
#if defined(Q_OS_WIN)
        QTest::newRow("read-only program file") << "read-only file"
                                                << "是只读的";
#else
        QTest::newRow("install folder the user may not write") << "read-only folder"
                                                               << "不允许当前用户写入";
#endif
    }
    void programThatCannotBeReplaced()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
#if defined(Q_OS_UNIX)
        if (::geteuid() == 0)
            QSKIP("root may write anywhere (tst_platform asks as another user)");
#endif
        QVERIFY(writeFile(publishPath(), recordingBuild()));
        sign(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        storeBuild(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        QVERIFY(writeFile(programPath(), "old build"));
        const QString folder = QFileInfo(programPath()).absolutePath();
        const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        const auto readOnly =
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, writable);
            QFile::setPermissions(programPath(), writable);
        });
        QVERIFY(QFile::setPermissions(kind == QLatin1String("read-only file") ? programPath() : folder, readOnly));

        TFakeDialogs dialogs;
        QVERIFY(!m_self->sbtUpgradeSelfClick());
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.lastText().startsWith(QStringLiteral("无法升级：")), qPrintable(dialogs.lastText()));
        QVERIFY2(dialogs.lastText().contains(reason), qPrintable(dialogs.lastText()));
        QVERIFY(m_progress.isEmpty()); // nothing downloaded
        QVERIFY(!QFileInfo::exists(m_self->downloadPath()));
        QVERIFY(!QFileInfo::exists(m_self->helperPath()));
        QCOMPARE(readFile(programPath()), QByteArray("old build"));
    }

    // A helper found where the program writes its own is never run: in a private folder it is
    // replaced by the program's own; a folder that another user can reach is refused altogether.
    void plantedHelperIsNeverRun_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("reason"); // empty: the upgrade goes ahead with the program's helper
        QTest::newRow("left in the private folder") << "private"
                                                    << "";
        // Modes, owners and links of folders: what only Unix lets another user arrange this way.
#if defined(Q_OS_UNIX)
        QTest::newRow("folder others may write") << "0777"
                                                 << "允许其他用户访问";
        QTest::newRow("folder others may read") << "0755"
                                                << "允许其他用户访问";
        QTest::newRow("folder of another user") << "other user"
                                                << "属于另一个用户";
        QTest::newRow("a link in place of the folder") << "link"
                                                       << "是一个链接";
#endif
    }
    void plantedHelperIsNeverRun()
    {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
#if defined(Q_OS_UNIX)
        if (folder == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
#endif
        const QString marker = ranMarker(programPath());
        QFile::remove(marker);
        // The folder as the planting user left it, with a helper that records that it ran.
        QString plantIn = tempFolder();
#if defined(Q_OS_UNIX)
        if (folder == QLatin1String("link")) {
            plantIn = m_dir.filePath(QStringLiteral("elsewhere"));
            QDir(plantIn).removeRecursively();
            QVERIFY(QFile::link(plantIn, tempFolder()));
        }
        QCOMPARE(::mkdir(QFile::encodeName(plantIn).constData(), 0700), 0);
#else
        // What the last upgrade's helper left (it cannot remove its own folder on Windows).
        QTRY_VERIFY(!QFileInfo::exists(plantIn) || QDir(plantIn).removeRecursively());
        QVERIFY(QDir().mkdir(plantIn));
#endif
        const QString helper = plantIn + QLatin1Char('/') + HelperName;
        const QString planted = ranMarker(helper);
        QVERIFY(writeFile(helper, recordingBuild()));
        QVERIFY(QFile::setPermissions(helper, QFile::permissions(helper) | QFileDevice::ExeOwner));
#if defined(Q_OS_UNIX)
        const QByteArray folderName = QFile::encodeName(plantIn);
        if (folder.startsWith(QLatin1Char('0')))
            QCOMPARE(::chmod(folderName.constData(), mode_t(folder.toUInt(nullptr, 8))), 0);
        if (folder == QLatin1String("other user"))
            QCOMPARE(::chown(folderName.constData(), 65534, 65534), 0);
#endif

        QVERIFY(writeFile(publishPath(), recordingBuild()));
        sign(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        storeBuild(publishPath(), QStringLiteral("2023-04-09 00:00:00"));
        // The build the previous row started from this file may still be ending (Linux refuses to
        // write a program file that runs), most of all on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(writeFile(programPath(), "old build"), 10000);
        TFakeDialogs dialogs;
        const bool upgrading = m_self->sbtUpgradeSelfClick();
        QCOMPARE(upgrading, reason.isEmpty());
        if (reason.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
            QCOMPARE(readFile(helper), readFile(QStringLiteral(":/COPY_AND_RUN")));
        } else {
            QCOMPARE(dialogs.messages.size(), 1);
            QVERIFY2(dialogs.lastText().startsWith(QStringLiteral("下载失败：")), qPrintable(dialogs.lastText()));
            QVERIFY2(dialogs.lastText().contains(reason), qPrintable(dialogs.lastText()));
            QVERIFY_THROWS_EXCEPTION(EAppError, m_self->RunUpgradeHelper(publishPath()));
            QTest::qWait(500);
            QVERIFY(!QFileInfo::exists(marker));
            QCOMPARE(readFile(programPath()), QByteArray("old build"));
        }
        QVERIFY(!QFileInfo::exists(planted));
#if defined(Q_OS_UNIX)
        if (folder == QLatin1String("link"))
            QFile::remove(tempFolder());
        ::chmod(folderName.constData(), 0700);
#endif
    }
};

TK_TEST_MAIN_ERP_WITH(TestSelfUpgrade, TEventLoopWaiterSetUp)
#include "tst_self_upgrade.moc"
