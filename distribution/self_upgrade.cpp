#include "distribution/self_upgrade.h"

#include "distribution/build_signature.h"

#include "widgets/dialogs.h"
#include "widgets/wait_cursor.h"

#include "model/file_server.h"

#include "base/app_error.h"
#include "base/background_work.h"
#include "base/build_identity.h"

#include "platform/atomic_file.h"
#include "platform/platform.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QProcess>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QWidget>

namespace {

// Where the download and the helper go. Windows: the temporary folder as the plant's Windows gives
// it (TEMP, then TMP), which is private to the user there. Elsewhere a folder of this user's own:
// the shared /tmp would let another local user plant the helper or swap the download.
QString defaultTempDir()
{
#ifdef Q_OS_WIN
    QString dir = qEnvironmentVariable("TEMP");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TMP");
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir = !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
                            ? runtime + QStringLiteral("/tube_keeper")
                            : QDir::tempPath() + QStringLiteral("/tube_keeper-") + Platform::userKey();
#endif
    return QDir::toNativeSeparators(QDir::cleanPath(dir)) + QDir::separator();
}

QString helperFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("copy_and_run.exe");
#else
    return QStringLiteral("copy_and_run");
#endif
}

} // namespace

TSelfUpgrade::TSelfUpgrade(TFileSerevrManager *fileServer, QWidget *window, QAbstractButton *sbtUploadSelf,
                           QAbstractButton *sbtUpgradeSelf, std::function<void(int)> updateProgress, QObject *parent)
    : QObject(parent), programPath(QCoreApplication::applicationFilePath()), tempDir(defaultTempDir()),
      publicKey(BuildSignature::trustedPublicKey()), buildStamp(BuildIdentity::buildStamp()),
      processId(QCoreApplication::applicationPid()), m_fileServer(fileServer), m_window(window),
      m_sbtUploadSelf(sbtUploadSelf), m_sbtUpgradeSelf(sbtUpgradeSelf), m_updateProgress(std::move(updateProgress))
{
}

QString TSelfUpgrade::downloadPath() const { return tempDir + QFileInfo(programPath).fileName(); }

QString TSelfUpgrade::helperPath() const { return tempDir + helperFileName(); }

void TSelfUpgrade::removeLeftovers() const
{
    // Only a folder that is this user's own: nothing is removed where others may have put files,
    // and nothing is created just to look into it.
    if (!QFileInfo(tempDir).isDir() || !Platform::ensurePrivateFolder(tempDir).isEmpty())
        return;
    const QString name = QFileInfo(programPath).fileName();
    // A program started from there itself (someone ran the download by hand) is not removed.
    if (QFileInfo(downloadPath()).canonicalFilePath() != QFileInfo(programPath).canonicalFilePath())
        QFile::remove(downloadPath());
    // The partial files of this program's downloads (TAtomicFile names them ".NAME.<random>.part");
    // another program's downloads beside them are left alone.
    const QString prefix = QLatin1Char('.') + name + QLatin1Char('.');
    const QString suffix = QStringLiteral(".part");
    const QFileInfoList files = QDir(tempDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        const QString fileName = file.fileName();
        if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix) ||
            fileName.size() <= prefix.size() + suffix.size())
            continue;
        const QString random = fileName.mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
        if (!random.contains(QLatin1Char('.')))
            QFile::remove(file.filePath());
    }
}

bool TSelfUpgrade::isNewerBuild(const QString &stored, const QString &own)
{
    // Plain text, UTF-16 unit by unit: the stamps have fixed-width fields, so text order is time order.
    return !stored.isEmpty() && QString::compare(stored, own, Qt::CaseSensitive) > 0;
}

void TSelfUpgrade::checkNewBuild()
{
    if (!m_newVersionFound) {
        if (isNewerBuild(m_fileServer->GetFileVersion(programPath, BuildIdentity::targetOs()), buildStamp)) {
            m_newVersionFound = true;
            if (m_sbtUpgradeSelf)
                m_sbtUpgradeSelf->setEnabled(true);
        }
        return;
    }
    if (!m_sbtUpgradeSelf)
        return;
    QPalette palette = m_sbtUpgradeSelf->palette();
    const QColor red(255, 0, 0);
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::ButtonText) == red ? QColor(Qt::black) : red);
    m_sbtUpgradeSelf->setPalette(palette);
}

bool TSelfUpgrade::runTransfer(const std::function<bool(const TTransferProgressEvent &)> &transfer,
                               const std::function<void(int)> &alsoShow)
{
    // The progress reaches the window through its own thread, in the order it was sent.
    const TTransferProgressEvent progress = [this, alsoShow](int percent) {
        QMetaObject::invokeMethod(
            this,
            [this, alsoShow, percent] {
                if (m_updateProgress)
                    m_updateProgress(percent);
                if (alsoShow)
                    alsoShow(percent);
            },
            Qt::QueuedConnection);
    };
    bool ok = false;
    runInBackground([&] {
        ok = transfer(progress);
        TFileSerevrManager::releaseThread();
    });
    // Whatever progress is still on its way is shown before the caller goes on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return ok;
}

QString TSelfUpgrade::checkOwnBuild(BuildSignature::Manifest &signedBuild) const
{
    const BuildSignature::Check signature = BuildSignature::verifyFile(programPath, publicKey);
    // The check words its reasons for a downloaded file; here the file is this program.
    if (!QFileInfo::exists(programPath))
        return QStringLiteral("要上传的文件不存在");
    if (!signature.ok && publicKey.isEmpty())
        return QStringLiteral("本程序构建时没有配置升级公钥，无法确认它的签名，不能上传");
    if (!signature.ok)
        return QStringLiteral("本程序没有用本厂的密钥签名（或签名后被改动过），不能上传");
    // The signature is what installations check, so it must name this very build: a signed stamp
    // newer than the program's own would make the new build find itself outdated for ever.
    const BuildSignature::Manifest &m = signature.manifest;
    if (m.program != BuildIdentity::appTitle() || m.system != BuildIdentity::buildSystem() || m.stamp != buildStamp)
        return QStringLiteral("本程序的签名（%1，%2，版本 %3）与本程序（%4，%5，版本 %6）不符，不能上传")
            .arg(m.program, m.system, m.stamp, BuildIdentity::appTitle(), BuildIdentity::buildSystem(), buildStamp);
    signedBuild = m;
    return {};
}

void TSelfUpgrade::sbtUploadSelfClick()
{
    QString errorText;
    bool ok = false;
    {
        const TWaitCursor wait;
        if (m_window)
            m_window->setEnabled(false);
        const auto restore = qScopeGuard([this] {
            if (m_sbtUploadSelf)
                m_sbtUploadSelf->hide(); // one attempt per run, whatever its outcome
            if (m_window)
                m_window->setEnabled(true);
        });
        // Installations refuse builds without the plant's signature; publishing one would only
        // make every installation fail its upgrade.
        BuildSignature::Manifest signedBuild;
        errorText = checkOwnBuild(signedBuild);
        if (errorText.isEmpty()) {
            // The version published is the signed one: what the list says is what the file proves.
            const QString program = programPath;
            ok = runTransfer([&](const TTransferProgressEvent &progress) {
                return m_fileServer->UploadFile(program, BuildIdentity::targetOs(), signedBuild.stamp,
                                                BuildIdentity::appTitle(), QString(), errorText, progress);
            });
        }
    }
    if (ok)
        Dialogs().message(QStringLiteral("上传成功"));
    else
        Dialogs().message(QStringLiteral("上传失败：%1").arg(errorText), {}, TDialogs::Icon::Error);
}

bool TSelfUpgrade::sbtUpgradeSelfClick()
{
    // The helper could only start this program again (an installation in Program Files, a
    // write-protected file): the user hears why before anything is downloaded or closed.
    const QString cannotReplace = Platform::whyFileCannotBeReplaced(programPath);
    if (!cannotReplace.isEmpty()) {
        Dialogs().message(QStringLiteral("无法升级：%1，新版本无法替换本程序。请让管理员升级本程序，"
                                         "或者把本程序放到当前用户可以修改的文件夹中。")
                              .arg(cannotReplace),
                          {}, TDialogs::Icon::Error);
        return false;
    }
    const QString download = downloadPath();
    QString errorText = Platform::ensurePrivateFolder(tempDir);
    bool ok = false;
    TTransferCancel cancel;
    if (errorText.isEmpty()) {
        const TWaitCursor wait;
        // The window keeps painting meanwhile but takes no input; the store's time-outs end a
        // transfer whose server stops answering, and its time limit one that trickles.
        const TBusyWindow busy(m_window);
        // A window of its own, so that its 取消 takes input while the main window takes none.
        QProgressDialog downloading(QStringLiteral("正在下载新版本…"), QStringLiteral("取消"), 0, 100, m_window);
        downloading.setWindowTitle(QStringLiteral("升级"));
        downloading.setAutoClose(false);
        downloading.setAutoReset(false);
        downloading.setMinimumDuration(0);
        connect(&downloading, &QProgressDialog::canceled, this, [&cancel] { cancel.cancel(); });
        downloading.show();
        // Nothing runs a build that is incomplete, not signed with the key this program trusts, or
        // signed as anything but a newer build of this program for this system, listed as it is.
        const BuildSignature::Expected expected{BuildIdentity::appTitle(), BuildIdentity::buildSystem(), QString(),
                                                buildStamp};
        const QByteArray key = publicKey;
        const TDownloadCheck check = [key, expected](const QString &temporaryPath, const QString &storedVersion) {
            BuildSignature::Expected listed = expected;
            listed.listedStamp = storedVersion;
            return BuildSignature::verifyUpgrade(temporaryPath, key, listed).reason;
        };
        ok = runTransfer(
            [&](const TTransferProgressEvent &progress) {
                return m_fileServer->DownloadFile(download, BuildIdentity::targetOs(), errorText, progress, check,
                                                  &cancel);
            },
            [&downloading](int percent) {
                if (percent >= 0 && percent <= 100)
                    downloading.setValue(percent);
            });
    }
    if (!ok && cancel.cancelled()) {
        if (m_updateProgress)
            m_updateProgress(-1);
        return false; // the user stopped it and knows
    }
    if (!ok) {
        Dialogs().message(QStringLiteral("下载失败：%1").arg(errorText), {}, TDialogs::Icon::Error);
        return false;
    }
    // Keep the program's mode bits on the copy the helper puts in place (Linux needs them to start it).
    QFile::setPermissions(download, QFile::permissions(download) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    Dialogs().message(QStringLiteral("下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待..."));
    RunUpgradeHelper(download);
    return true;
}

void TSelfUpgrade::RunUpgradeHelper(const QString &downloadedPath)
{
    const QString folderProblem = Platform::ensurePrivateFolder(tempDir);
    if (!folderProblem.isEmpty())
        throw EAppError(QStringLiteral("无法写入升级程序：%1").arg(folderProblem));
    const QString helper = helperPath();
    // Written afresh from this program's resource every time: a file found under that name (left
    // by an earlier build, or by someone else) is never run.
    QString error;
    const TResourceWrite written = writeResourceFile(QStringLiteral(":/COPY_AND_RUN"), helper, &error);
    if (written == TResourceWrite::ResourceMissing)
        throw EAppError(QStringLiteral("程序中缺少升级程序资源 COPY_AND_RUN"));
    if (written == TResourceWrite::WriteFailed)
        throw EAppError(QStringLiteral("无法写入升级程序 %1：%2").arg(QDir::toNativeSeparators(helper), error));
    // Detached, the two paths as separate arguments (spaces arrive whole), then this process, which
    // the helper waits for before it replaces the program. On Windows Qt starts it in a console of
    // its own; the helper writes its log beside itself.
    QProcess process;
    process.setProgram(helper);
    QStringList arguments{downloadedPath, programPath};
    if (processId > 0)
        arguments << QString::number(processId);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw EAppError(
            QStringLiteral("无法启动升级程序 %1：%2").arg(QDir::toNativeSeparators(helper), process.errorString()));
}
