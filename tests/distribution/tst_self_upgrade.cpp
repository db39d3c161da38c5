// Publishing the running build and upgrading to a newer one, against the test ERP's software
// library: the new-build check, the upload, the verification of downloads and the hand-over to the
// real upgrade helper.

#include "distribution/build_signature.h"
#include "distribution/file_server.h"
#include "distribution/self_upgrade.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/support/test_erp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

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

} // namespace

class TestSelfUpgrade : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    BuildSignature::KeyPair m_keys;
    std::unique_ptr<TFileSerevrManager> m_store;
    std::unique_ptr<QWidget> m_window;
    QToolButton *m_upload = nullptr;
    QToolButton *m_upgrade = nullptr;
    std::unique_ptr<TSelfUpgrade> m_self;
    QList<int> m_progress;

    // A program file in the install folder, named as the stored build.
    QString programPath() const { return m_dir.filePath(QStringLiteral("安装 目录/tube keeper")); }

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
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("安装 目录"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("临时 目录"))));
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
        m_self->tempDir = m_dir.filePath(QStringLiteral("临时 目录")) + QLatin1Char('/');
        m_self->publicKey = m_keys.publicKey;
        m_self->buildStamp = Own;
        QFile::remove(m_self->helperPath());
        QFile::remove(m_self->downloadPath());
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
        QTest::newRow("signed build") << "signed" << QStringLiteral("上传成功");
        QTest::newRow("unsigned build") << "unsigned"
                                        << QStringLiteral(
                                               "上传失败：本程序没有用本厂的密钥签名（或签名后被改动过），不能上传");
        QTest::newRow("missing program file") << "missing" << QStringLiteral("上传失败：要上传的文件不存在");
        QTest::newRow("built without a key")
            << "no key" << QStringLiteral("上传失败：本程序构建时没有配置升级公钥，无法确认它的签名，不能上传");
    }
    void upload()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFile::remove(programPath());
        if (kind != QLatin1String("missing"))
            QVERIFY(writeFile(programPath(), "the running build"));
        if (kind == QLatin1String("signed") || kind == QLatin1String("no key"))
            BuildSignature::signFile(programPath(), m_keys.secretKey,
                                     BuildSignature::manifestOf(QStringLiteral("2023-04-09 00:00:00")));
        if (kind == QLatin1String("no key"))
            m_self->publicKey.clear();
        TFakeDialogs dialogs;
        m_self->sbtUploadSelfClick();
        QVERIFY(m_upload->isHidden()); // whatever the outcome
        QVERIFY(m_window->isEnabled());
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.lastText(), message);
        const QVariant stored =
            TestErp::Direct(QStringLiteral("software_lib"))
                .scalar(QStringLiteral("SELECT fversion FROM files WHERE fname = ?"), {QStringLiteral("tube keeper")});
        QCOMPARE(stored.toString(), kind == QLatin1String("signed") ? Own : QString());
        if (kind == QLatin1String("signed"))
            QCOMPARE(m_progress.last(), -1);
    }

    // Nothing runs a stored build that is not complete and signed with the trusted key.
    void badBuildsAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unsigned") << "unsigned";
        QTest::newRow("signed with another key") << "other key";
        QTest::newRow("tampered after signing") << "tampered";
    }
    void badBuildsAreRefused()
    {
        QFETCH(QString, kind);
        const QString publish = m_dir.filePath(QStringLiteral("publish/tube keeper"));
        QVERIFY(QDir().mkpath(QFileInfo(publish).path()));
        QVERIFY(writeFile(publish, QByteArray(300000, 'b')));
        if (kind == QLatin1String("other key"))
            BuildSignature::signFile(publish, BuildSignature::generateKeyPair().secretKey,
                                     BuildSignature::manifestOf(QStringLiteral("2023-04-09 00:00:00")));
        if (kind == QLatin1String("tampered")) {
            BuildSignature::signFile(publish, m_keys.secretKey,
                                     BuildSignature::manifestOf(QStringLiteral("2023-04-09 00:00:00")));
            QByteArray bytes = readFile(publish);
            bytes[1000] = 'X';
            QVERIFY(writeFile(publish, bytes));
        }
        storeBuild(publish, QStringLiteral("2023-04-09 00:00:00"));
        QVERIFY(writeFile(programPath(), "old build"));
        TFakeDialogs dialogs;
        QVERIFY(!m_self->sbtUpgradeSelfClick());
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.lastText().startsWith(QStringLiteral("下载失败：")), qPrintable(dialogs.lastText()));
        QVERIFY(dialogs.lastText().size() > QStringLiteral("下载失败：").size()); // with the reason
        QVERIFY(!QFileInfo::exists(m_self->downloadPath()));
        QVERIFY(!QFileInfo::exists(m_self->helperPath()));
        QCOMPARE(readFile(programPath()), QByteArray("old build"));
    }

    // A signed newer build goes through the real helper: it replaces the program file and starts it.
    void upgradeHandsOverToTheHelper()
    {
        const QString marker = m_dir.filePath(QStringLiteral("new build ran"));
        const QString publish = m_dir.filePath(QStringLiteral("publish/tube keeper"));
        QVERIFY(QDir().mkpath(QFileInfo(publish).path()));
        // A stand-in for the new build: a script that records that it ran (its trailer comes after "exit").
        QVERIFY(writeFile(publish, "#!/bin/sh\necho ran > \"" + QFile::encodeName(marker) + "\"\nexit 0\n"));
        BuildSignature::signFile(publish, m_keys.secretKey,
                                 BuildSignature::manifestOf(QStringLiteral("2023-04-09 00:00:00")));
        storeBuild(publish, QStringLiteral("2023-04-09 00:00:00"));
        QVERIFY(writeFile(programPath(), "old build"));

        TFakeDialogs dialogs;
        QVERIFY(m_self->sbtUpgradeSelfClick());
        QCOMPARE(dialogs.texts(),
                 QStringList{QStringLiteral("下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待...")});
        QVERIFY(QFileInfo::exists(m_self->helperPath()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        QCOMPARE(readFile(programPath()), readFile(publish));
        QVERIFY(QFileInfo(programPath()).isExecutable());
        const QString log = readFile(m_self->tempDir + QStringLiteral("copy_and_run.log"));
        QVERIFY2(log.contains(QStringLiteral("OK.")), qPrintable(log));

        // A helper already in the temporary folder is used as it is.
        QVERIFY(QFile::remove(m_self->helperPath())); // the one that ran may still be ending
        QVERIFY(writeFile(m_self->helperPath(), "#!/bin/sh\nexit 0\n"));
        QFile::setPermissions(m_self->helperPath(), QFile::permissions(m_self->helperPath()) | QFileDevice::ExeOwner);
        m_self->RunUpgradeHelper(m_self->downloadPath());
        QCOMPARE(readFile(m_self->helperPath()), QByteArray("#!/bin/sh\nexit 0\n"));
    }
};

TK_TEST_MAIN_ERP(TestSelfUpgrade)
#include "tst_self_upgrade.moc"
