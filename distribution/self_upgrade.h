#pragma once

#include "distribution/build_signature.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAbstractButton;
class QWidget;
class TFileSerevrManager;

// The user's side of software distribution: publishing the running build, noticing a newer stored
// one, and upgrading to it through the upgrade helper. The main window owns the store and the
// buttons and hands them over; everything shown goes through the dialog interface.
class TSelfUpgrade : public QObject
{
    Q_OBJECT

public:
    TSelfUpgrade(TFileSerevrManager *fileServer, QWidget *window, QAbstractButton *sbtUploadSelf,
                 QAbstractButton *sbtUpgradeSelf, std::function<void(int)> updateProgress, QObject *parent = nullptr);

    // Stores the running program in the software library (a signed build only).
    void sbtUploadSelfClick();
    // Downloads, verifies and hands the newer build to the upgrade helper. Answers whether the
    // helper runs, i.e. whether the window is to close now. First of all it makes sure that the
    // program file can be replaced at all, and says so plainly when not (nothing downloaded, nothing
    // closed). The download shows a small window whose 取消 stops it (nothing more is said then).
    bool sbtUpgradeSelfClick();
    // Writes the helper afresh from the program's resource into the temporary folder (checked to be
    // this user's own) and starts it detached with the two paths and the process to wait for.
    void RunUpgradeHelper(const QString &downloadedPath);
    // One idle tick: until a newer build is known, compare the stored stamp with ours; afterwards
    // blink the upgrade button.
    void checkNewBuild();

    // Whether a stored build compares greater than ours as plain text.
    static bool isNewerBuild(const QString &stored, const QString &own);

    bool newVersionFound() const { return m_newVersionFound; }

    // What the running program is; tests point these elsewhere.
    QString programPath; // default: this program's file
    // default: Windows the temporary folder, elsewhere a folder of this user's own in the runtime or
    // temporary folder; with a trailing separator
    QString tempDir;
    QByteArray publicKey; // default: the key this build trusts
    QString buildStamp;   // default: BuildIdentity::buildStamp()
    // The process the helper waits for before it replaces the program file (default: this one);
    // 0: none given, the helper then watches the file.
    qint64 processId;

    QString downloadPath() const;
    QString helperPath() const;
    // Removes what an earlier run left in the private folder: the download of this program and the
    // partial file of a download that was cut off (the program ended or was killed meanwhile).
    void removeLeftovers() const;

private:
    // Runs a store transfer on a thread of its own while this thread keeps the window painted;
    // progress goes to the window's bar and to alsoShow, if given.
    bool runTransfer(const std::function<bool(const std::function<void(int)> &)> &transfer,
                     const std::function<void(int)> &alsoShow = {});
    // Why the running program's file may not be published, or empty (signedBuild is then filled).
    QString checkOwnBuild(BuildSignature::Manifest &signedBuild) const;

    TFileSerevrManager *m_fileServer;
    QPointer<QWidget> m_window;
    QPointer<QAbstractButton> m_sbtUploadSelf;
    QPointer<QAbstractButton> m_sbtUpgradeSelf;
    std::function<void(int)> m_updateProgress;
    bool m_newVersionFound = false;
};
