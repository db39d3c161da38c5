#pragma once

#include "model/erp_change_entry.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The durable record of the changes of process sheets sent to the ERP: each change is written and
// flushed to disk before its request goes out, and every later state of it after, so that a change
// whose outcome was not seen (no answer, a crash, a power cut) is found and checked later.
// One file of JSON lines (UTF-8), appended to: an "open" line per change, then a "state" line per
// new state; the last line of a change wins. A line that cannot be read (cut, damaged, another
// encoding) is skipped and logged. Compaction rewrites the file beside and renames it over it. Two
// copies of the program share the file: every read and write holds a lock on a file beside it.
class TErpChangeJournal : public QObject
{
    Q_OBJECT

public:
    // Ended changes are kept this long for the record, then dropped at compaction.
    static constexpr int KeepEndedDays = 30;

    explicit TErpChangeJournal(const QString &path, QObject *parent = nullptr);
    ~TErpChangeJournal() override;

    // The program's journal, "erp_changes.jsonl" in the configuration folder (made if missing) at first
    // use; throws EAppError when the folder cannot be made.
    static TErpChangeJournal &instance();

    QString path() const { return m_path; }
    // The clock of the entries (replaceable, so that tests can age them).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // Gives entry an id and its times and writes it, state Sending, flushed to the disk. Throws
    // EAppError when that fails: the request must then not go out.
    void open(TErpChangeEntry &entry);
    // Writes a new state of entry and puts it into entry. Throws EAppError on failure. Not waited
    // onto the disk: after a power cut the change is open again, and settling it ends it the same.
    void record(TErpChangeEntry &entry, TErpChangeEntry::State state, const QString &reason);

    // The changes as the file holds them now (those of other copies included), oldest first.
    QList<TErpChangeEntry> entries();
    QList<TErpChangeEntry> openEntries();
    std::optional<TErpChangeEntry> entry(const QString &id);
    int openCount();
    // Lines skipped at the last read of the file.
    int skippedLines() const { return m_skipped; }

    // Rewrites the file with the open changes and those ended within KeepEndedDays, one open line
    // each. Throws EAppError when the file cannot be rewritten (the old one then stays).
    void compact();

    // Held while one change is sent and its row written, or while open changes are checked: no two
    // copies of the program (nor two callers in one) work on the changes at once. A change in state
    // Sending that a holder finds was therefore left by a program that ended before its outcome.
    class TWorkLock
    {
    public:
        ~TWorkLock();
        TWorkLock(const TWorkLock &) = delete;
        TWorkLock &operator=(const TWorkLock &) = delete;

    private:
        friend class TErpChangeJournal;
        explicit TWorkLock(const QString &path) : m_file(path) {}
        QFile m_file;
    };
    // Null when another holds the lock for all of timeoutMs.
    std::unique_ptr<TWorkLock> tryWork(int timeoutMs);

signals:
    // This journal object wrote a change or compacted the file (not emitted for what other copies
    // write: openCount() reads that).
    void changed();

private:
    class TFileLock;
    // Reads the file again when another copy has written it since; call under the file lock.
    void refresh();
    void load();
    void apply(const TErpChangeLine &line);
    // Appends lines under the file lock: handed to the system, or waited for until on the disk.
    enum class Durability { Written, ToDisk };
    void append(const QByteArray &lines, Durability durability);
    void compactLocked();

    QString m_path;
    QFile m_lockFile;
    QList<TErpChangeEntry> m_entries;
    QHash<QString, qsizetype> m_index; // id -> position in m_entries
    qint64 m_knownSize = -1;           // the file's size as last read or written; -1: never read
    QDateTime m_knownModified;
    int m_lines = 0;
    int m_skipped = 0;
};
