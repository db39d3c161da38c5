#include "distribution/self_upgrade.h"

#include "base/app_error.h"
#include "base/build_identity.h"
#include "distribution/build_signature.h"
#include "distribution/file_server.h"
#include "widgets/dialogs.h"
#include "widgets/wait_cursor.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QWidget>

namespace {

// The temporary folder as the plant's Windows gives it (TEMP, then TMP); QDir::tempPath elsewhere.
QString defaultTempDir()
{
#ifdef Q_OS_WIN
    QString dir = qEnvironmentVariable("TEMP");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TMP");
#else
    const QString dir = QDir::tempPath();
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
      publicKey(BuildSignature::trustedPublicKey()), buildStamp(BuildIdentity::buildStamp()), m_fileServer(fileServer),
      m_window(window), m_sbtUploadSelf(sbtUploadSelf), m_sbtUpgradeSelf(sbtUpgradeSelf),
      m_updateProgress(std::move(updateProgress))
{
}

QString TSelfUpgrade::downloadPath() const { return tempDir + QFileInfo(programPath).fileName(); }

QString TSelfUpgrade::helperPath() const { return tempDir + helperFileName(); }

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
        const BuildSignature::Check signature = BuildSignature::verifyFile(programPath, publicKey);
        // The check words its reasons for a downloaded file; here the file is this program.
        if (!QFileInfo::exists(programPath))
            errorText = QStringLiteral("要上传的文件不存在");
        else if (!signature.ok && publicKey.isEmpty())
            errorText = QStringLiteral("本程序构建时没有配置升级公钥，无法确认它的签名，不能上传");
        else if (!signature.ok)
            errorText = QStringLiteral("本程序没有用本厂的密钥签名（或签名后被改动过），不能上传");
        else
            ok = m_fileServer->UploadFile(programPath, BuildIdentity::targetOs(), buildStamp, BuildIdentity::appTitle(),
                                          QString(), errorText, m_updateProgress);
    }
    if (ok)
        Dialogs().message(QStringLiteral("上传成功"));
    else
        Dialogs().message(QStringLiteral("上传失败：%1").arg(errorText), {}, TDialogs::Icon::Error);
}

bool TSelfUpgrade::sbtUpgradeSelfClick()
{
    const QString download = downloadPath();
    QString errorText;
    bool ok = false;
    {
        const TWaitCursor wait;
        ok = m_fileServer->DownloadFile(download, BuildIdentity::targetOs(), errorText, m_updateProgress);
    }
    if (!ok) {
        Dialogs().message(QStringLiteral("下载失败：%1").arg(errorText), {}, TDialogs::Icon::Error);
        return false;
    }
    // Nothing runs a build that is incomplete or not signed with the key this program trusts.
    const BuildSignature::Check signature = BuildSignature::verifyFile(download, publicKey);
    if (!signature.ok) {
        QFile::remove(download);
        Dialogs().message(QStringLiteral("下载失败：%1").arg(signature.reason), {}, TDialogs::Icon::Error);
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
    const QString helper = helperPath();
    // An existing helper is used as it is, even one of an earlier build.
    if (!QFileInfo::exists(helper)) {
        QFile resource(QStringLiteral(":/COPY_AND_RUN"));
        if (!resource.open(QIODevice::ReadOnly))
            throw EAppError(QStringLiteral("程序中缺少升级程序资源 COPY_AND_RUN"));
        QSaveFile out(helper);
        const QByteArray bytes = resource.readAll();
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw EAppError(
                QStringLiteral("无法写入升级程序 %1：%2").arg(QDir::toNativeSeparators(helper), out.errorString()));
        QFile::setPermissions(helper, QFile::permissions(helper) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    // Detached, the two paths as separate arguments (spaces arrive whole). On Windows Qt starts it
    // in a console of its own; the helper writes its log beside itself.
    QProcess process;
    process.setProgram(helper);
    process.setArguments({downloadedPath, programPath});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw EAppError(
            QStringLiteral("无法启动升级程序 %1：%2").arg(QDir::toNativeSeparators(helper), process.errorString()));
}
