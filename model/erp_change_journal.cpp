#include "model/erp_change_journal.h"

#include "log/app_logger.h"

#include "base/app_error.h"
#include "base/config_dir.h"

#include "platform/atomic_file.h"
#include "platform/platform.h"

#include <QFileInfo>
#include <QUuid>

namespace {

// A copy holds the file lock only for a read or one append: waiting longer means it hangs.
constexpr int FileLockWaitMs = 5000;
// Compaction once the file holds this many more lines than its changes need.
constexpr int SpareLines = 512;

[[noreturn]] void cannotWrite(const QString &path, const QString &why)
{
    throw EAppError(QStringLiteral("无法写入 ERP 更改记录 %1：%2").arg(path, why));
}

void logSkipped(const QString &path, int skipped)
{
    try {
        AppLogger().Info(QStringLiteral("ERP 更改记录 %1 中有 %2 行无法读取，已跳过").arg(path).arg(skipped));
    } catch (...) {
        // The log is only the record of it; the journal goes on without the line.
    }
}

} // namespace

// The lock on the file beside the journal while this copy reads or writes it.
class TErpChangeJournal::TFileLock
{
public:
    explicit TFileLock(TErpChangeJournal &journal) : m_file(journal.m_lockFile)
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite))
            cannotWrite(m_file.fileName(), m_file.errorString());
        // A file system without locks (some network shares) leaves the copies unguarded, as a log would be.
        if (Platform::lockFile(m_file, FileLockWaitMs) == Platform::FileLock::Busy)
            throw EAppError(QStringLiteral("ERP 更改记录 %1 被另一个程序占用").arg(journal.m_path));
    }
    ~TFileLock() { Platform::unlockFile(m_file); }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

private:
    QFile &m_file;
};

TErpChangeJournal::TErpChangeJournal(const QString &path, QObject *parent)
    : QObject(parent), m_path(path), m_lockFile(path + QStringLiteral(".lock"))
{
}

TErpChangeJournal::~TErpChangeJournal() = default;

TErpChangeJournal &TErpChangeJournal::instance()
{
    static TErpChangeJournal journal(ConfigDir::ensure() + QStringLiteral("erp_changes.jsonl"));
    return journal;
}

TErpChangeJournal::TWorkLock::~TWorkLock() { Platform::unlockFile(m_file); }

std::unique_ptr<TErpChangeJournal::TWorkLock> TErpChangeJournal::tryWork(int timeoutMs)
{
    std::unique_ptr<TWorkLock> lock(new TWorkLock(m_path + QStringLiteral(".work.lock")));
    if (!lock->m_file.open(QIODevice::ReadWrite))
        cannotWrite(lock->m_file.fileName(), lock->m_file.errorString());
    if (Platform::lockFile(lock->m_file, timeoutMs) == Platform::FileLock::Busy)
        return nullptr;
    return lock;
}

void TErpChangeJournal::open(TErpChangeEntry &entry)
{
    const TFileLock lock(*this);
    refresh();
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.openedAt = now();
    entry.changedAt = entry.openedAt;
    entry.state = TErpChangeEntry::State::Sending;
    append(entry.openLine(), Durability::ToDisk);
    apply({true, entry});
    emit changed();
}

void TErpChangeJournal::record(TErpChangeEntry &entry, TErpChangeEntry::State state, const QString &reason)
{
    {
        const TFileLock lock(*this);
        refresh();
        TErpChangeEntry next = entry;
        next.state = state;
        next.reason = reason;
        next.changedAt = now();
        // Not waited onto the disk: a state lost in a power cut leaves the change open, and its
        // settlement reads the sheet afresh and comes to the same end.
        append(next.stateLine(), Durability::Written);
        apply({false, next});
        entry = next;
        if (m_lines > 2 * m_entries.size() + SpareLines) {
            try {
                compactLocked();
            } catch (...) {
                // The state is on disk; the file is compacted another time.
            }
        }
    }
    emit changed();
}

QList<TErpChangeEntry> TErpChangeJournal::entries()
{
    {
        const TFileLock lock(*this);
        refresh();
    }
    return m_entries;
}

QList<TErpChangeEntry> TErpChangeJournal::openEntries()
{
    QList<TErpChangeEntry> open;
    for (const TErpChangeEntry &e : entries())
        if (e.isOpen())
            open.append(e);
    return open;
}

std::optional<TErpChangeEntry> TErpChangeJournal::entry(const QString &id)
{
    {
        const TFileLock lock(*this);
        refresh();
    }
    const auto at = m_index.constFind(id);
    if (at == m_index.cend())
        return std::nullopt;
    return m_entries.at(*at);
}

int TErpChangeJournal::openCount() { return int(openEntries().size()); }

void TErpChangeJournal::compact()
{
    {
        const TFileLock lock(*this);
        refresh();
        compactLocked();
    }
    emit changed();
}

void TErpChangeJournal::compactLocked()
{
    const QDateTime oldest = now().addDays(-KeepEndedDays);
    QList<TErpChangeEntry> kept;
    QByteArray text;
    for (const TErpChangeEntry &e : std::as_const(m_entries)) {
        if (!e.isOpen() && e.changedAt < oldest)
            continue;
        kept.append(e);
        text += e.openLine();
    }
    if (kept.size() == m_entries.size() && m_lines == m_entries.size())
        return; // nothing to drop: the file is not rewritten
    TAtomicFile file(m_path);
    if (!file.open() || file.file().write(text) != text.size() || !file.commit())
        cannotWrite(m_path, file.errorString());
    m_entries.clear();
    m_index.clear();
    for (const TErpChangeEntry &e : std::as_const(kept))
        apply({true, e});
    m_lines = int(kept.size());
    m_skipped = 0;
    const QFileInfo info(m_path);
    m_knownSize = info.size();
    m_knownModified = info.lastModified();
}

void TErpChangeJournal::refresh()
{
    const QFileInfo info(m_path);
    const qint64 size = info.exists() ? info.size() : 0;
    if (size == m_knownSize && info.lastModified() == m_knownModified)
        return;
    load();
}

void TErpChangeJournal::load()
{
    m_entries.clear();
    m_index.clear();
    m_lines = 0;
    m_skipped = 0;
    QFile file(m_path);
    QByteArray text;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw EAppError(QStringLiteral("无法读取 ERP 更改记录 %1：%2").arg(m_path, file.errorString()));
        text = file.readAll();
    }
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // The piece after the last line break is a line cut short (or nothing).
        const bool complete = i + 1 < lines.size();
        if (line.trimmed().isEmpty())
            continue;
        ++m_lines;
        const std::optional<TErpChangeLine> parsed = complete ? parseErpChangeLine(line) : std::nullopt;
        if (!parsed || (!parsed->opens && !m_index.contains(parsed->entry.id))) {
            ++m_skipped;
            continue;
        }
        apply(*parsed);
    }
    if (m_skipped > 0)
        logSkipped(m_path, m_skipped);
    m_knownSize = text.size();
    m_knownModified = QFileInfo(m_path).lastModified();
}

void TErpChangeJournal::apply(const TErpChangeLine &line)
{
    const auto at = m_index.constFind(line.entry.id);
    if (line.opens) {
        if (at != m_index.cend()) {
            m_entries[*at] = line.entry;
            return;
        }
        m_index.insert(line.entry.id, m_entries.size());
        m_entries.append(line.entry);
        return;
    }
    if (at == m_index.cend())
        return; // compacted away by another copy meanwhile
    TErpChangeEntry &entry = m_entries[*at];
    entry.state = line.entry.state;
    entry.reason = line.entry.reason;
    entry.changedAt = line.entry.changedAt;
}

void TErpChangeJournal::append(const QByteArray &lines, Durability durability)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite))
        cannotWrite(m_path, file.errorString());
    QByteArray out = lines;
    // A line cut by a crash is ended first, so that it stays one unreadable line of its own.
    const qint64 size = file.size();
    if (size > 0) {
        file.seek(size - 1);
        if (file.read(1) != "\n")
            out.prepend('\n');
    }
    file.seek(size);
    const bool written = file.write(out) == out.size() && file.flush();
    if (!written || (durability == Durability::ToDisk && !Platform::syncFile(file))) {
        const QString why = file.errorString();
        // What got through is a cut line at worst, which the next read skips.
        cannotWrite(m_path, why);
    }
    file.close();
    m_lines += int(lines.count('\n'));
    // The file grew by exactly this when nobody else wrote since the last read.
    if (m_knownSize == size) {
        m_knownSize = size + out.size();
        m_knownModified = QFileInfo(m_path).lastModified();
    } else {
        m_knownSize = -1;
    }
}
