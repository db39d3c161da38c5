/*
 * Publishes a file by writing it beside its target and renaming it into place. Control runs open,
 * write, commit; each failure inside commit goes through fail, which stores the reason and
 * discards the temporary file. A non-empty m_temporaryPath means that such a file exists and is
 * still ours to delete, so it is set after a successful open and cleared by commit and discard.
 * writeResourceFile runs the whole sequence for one embedded resource.
 */
#include "platform/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#if defined(Q_OS_WIN)
#include <QtCore/qt_windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The name stays in the target's folder because a rename cannot replace a file across file
// systems. For /data/a.xlsx it is /data/.a.xlsx.R.part, where R is a random 64-bit number in base
// 36, at most 13 digits.
QString temporaryNameFor(const QString &target)
{
    const QFileInfo info(target);
    const QString random = QString::number(QRandomGenerator::global()->generate64(), 36);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + random +
           QStringLiteral(".part");
}

#if !defined(Q_OS_WIN)
// Makes what was written durable before the rename publishes it, also for a file that a writer
// wrote by name and closed itself.
bool syncToDisk(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The descriptor is closed even when fsync fails, and either failure counts.
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}
#endif

} // namespace

TAtomicFile::TAtomicFile(const QString &targetPath) : m_targetPath(targetPath) {}

TAtomicFile::~TAtomicFile() { discard(); }

bool TAtomicFile::fail(const QString &reason)
{
    m_error = reason;
    discard();
    return false;
}

bool TAtomicFile::open()
{
    discard();
    m_error.clear();
    m_committed = false;
    // Only a name that is already taken leads to another attempt; every other error ends the loop
    // at once with its reason.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = temporaryNameFor(m_targetPath);
#if defined(Q_OS_WIN)
        m_file.setFileName(candidate);
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_temporaryPath = candidate;
            return true;
        }
        // An existing candidate is what tells a name collision from a real failure here.
        if (QFileInfo::exists(candidate))
            continue;
        m_error = m_file.errorString();
        return false;
#else
        // Mode 0666 through the umask, as for any file the user creates; O_EXCL never reuses a name.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            m_error = qt_error_string(errno);
            return false;
        }
        m_file.setFileName(candidate);
        // With AutoCloseHandle the QFile owns fd from here on; if the open fails, fd and the new
        // file must be cleaned up by hand.
        if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            ::unlink(QFile::encodeName(candidate).constData());
            m_error = m_file.errorString();
            return false;
        }
        m_temporaryPath = candidate;
        return true;
#endif
    }
    m_error = QStringLiteral("no free temporary name");
    return false;
}

bool TAtomicFile::commit(Sync sync)
{
    // A failed open() left its reason in m_error, so it is reported again here.
    if (m_temporaryPath.isEmpty())
        return fail(m_error.isEmpty() ? QStringLiteral("the file was not opened") : m_error);
    if (m_file.isOpen()) {
        if (!m_file.flush())
            return fail(m_file.errorString());
        // Closing comes before the move because Windows does not rename a file that QFile holds
        // open.
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return fail(m_file.errorString());
    }
#if defined(Q_OS_WIN)
    const std::wstring from = QDir::toNativeSeparators(m_temporaryPath).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(m_targetPath).toStdWString();
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync == Sync::ToDisk ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags))
        return fail(qt_error_string(static_cast<int>(::GetLastError())));
#else
    if (sync == Sync::ToDisk && !syncToDisk(m_temporaryPath))
        return fail(qt_error_string(errno));
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(m_targetPath).constData()) != 0)
        return fail(qt_error_string(errno));
#endif
    // With the path cleared, the destructor's discard() finds nothing to remove.
    m_temporaryPath.clear();
    m_committed = true;
    return true;
}

void TAtomicFile::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_temporaryPath.isEmpty() && !m_committed)
        QFile::remove(m_temporaryPath);
    m_temporaryPath.clear();
}

TResourceWrite writeResourceFile(const QString &resource, const QString &path, QString *error)
{
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        return TResourceWrite::ResourceMissing;
    const QByteArray bytes = source.readAll();
    TAtomicFile out(path);
    // The order matters: the permissions are set before commit, so the target never appears
    // without them. A short write, a refused permission or a failed commit ends the chain, and
    // out's destructor removes the temporary file.
    if (out.open() && out.file().write(bytes) == bytes.size() &&
        out.file().setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser) &&
        out.commit())
        return TResourceWrite::Written;
    // Failures of write and setPermissions are recorded in the QFile only, so its text is used
    // when out has none.
    if (error)
        *error = out.errorString().isEmpty() ? out.file().errorString() : out.errorString();
    return TResourceWrite::WriteFailed;
}
