#pragma once

#include <QFile>
#include <QString>

// A file written under a temporary name in its target's folder and moved over the target in one
// step once complete, so that nobody ever sees half a file and a failure leaves the target as it
// was. Unlike QTemporaryFile (always 0600) the temporary file is created as any new file would be
// (0666 less the umask, the folder's default ACL): a workbook that replaces a colleague's file in a
// shared folder stays readable to them.
class TAtomicFile
{
public:
    explicit TAtomicFile(const QString &targetPath);
    // Removes the temporary file unless it was committed.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile &) = delete;
    TAtomicFile &operator=(const TAtomicFile &) = delete;

    // Creates the temporary file beside the target, opened for writing. False with errorString().
    bool open();
    // The open temporary file. A writer that opens files by name writes to temporaryPath() instead,
    // after closing this one.
    QFile &file() { return m_file; }
    QString temporaryPath() const { return m_temporaryPath; }
    QString targetPath() const { return m_targetPath; }

    // Whether commit waits until the file and its new name are on the disk.
    enum class Sync { ToDisk, No };
    // Closes the file, flushes it to disk (unless told not to) and moves it over the target
    // (replacing an existing file). False with errorString(); the temporary file is then removed and
    // the target left untouched. Without the flush, what a power cut soon after leaves under the
    // target's name depends on the file system (the old file, the new one, or an empty one).
    bool commit(Sync sync = Sync::ToDisk);
    // Drops what was written; the target stays as it was.
    void discard();

    QString errorString() const { return m_error; }

private:
    bool fail(const QString &reason);

    QString m_targetPath;
    QString m_temporaryPath;
    QFile m_file;
    QString m_error;
    bool m_committed = false;
};

// What writeResourceFile did.
enum class TResourceWrite { Written, ResourceMissing, WriteFailed };

// Writes the bytes of a resource compiled into the program (":/NAME") to path through TAtomicFile, as
// a file its owner may read, write and run (the client library, the upgrade helper), so that nobody
// ever finds half of it under that name. On WriteFailed, error (when given) says why.
TResourceWrite writeResourceFile(const QString &resource, const QString &path, QString *error = nullptr);
