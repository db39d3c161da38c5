#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QString>

// The program's single log file. The text is kept in memory too; every line reaches the file before
// the call returns. Two copies of the program may write one file (their instance locks in different
// folders), so a line is appended to what the file holds now, under a lock that the copies share
// (a file beside the log, kept). The file is rewritten (beside it, then renamed over it) only from
// what is on disk, under that lock: when it would outgrow its bound, its oldest whole lines go; a
// file in another encoding is written back as UTF-8. So the file holds the last lines of every copy
// and at most MaxFileSlack code units of older whole lines beyond the bound, except while a rewrite
// is refused (another program holds the file open on Windows): lines are then appended beyond it.
class TAppLogger
{
public:
    // Upper limit of the text in UTF-16 code units after each append.
    static constexpr qsizetype MaxContentLength = 0x40000;
    // How far the file may run ahead of the text before it is rewritten; the file is never longer
    // than MaxContentLength + MaxFileSlack code units. A rewrite per line at the bound made every
    // logged statement wait for the file system (create, write, rename).
    static constexpr qsizetype MaxFileSlack = MaxContentLength / 4;

    // An empty file name means the default one, computed at the first load.
    explicit TAppLogger(const QString &fileName = QString());
    ~TAppLogger();
    TAppLogger(const TAppLogger &) = delete;
    TAppLogger &operator=(const TAppLogger &) = delete;

    // Callers format their message themselves (QString::arg); see AppendLine for what is escaped.
    void Debug(const QString &message);
    void Info(const QString &message);

    // Adds one finished line and writes it to the file. Line breaks and other control characters in
    // it are written as escapes (escapedForLog), so it stays one line.
    void AppendLine(const QString &line);
    // Reads the existing file once; a read error is thrown as EAppError.
    void Load();
    // Writes the lines that have not reached the file yet; write errors are dropped and retried by
    // the next save.
    void Save();

    QString fileName() const;
    bool isLoaded() const;
    bool isSaved() const;
    QString content() const;

private:
    void loadLocked();
    void saveLocked();
    // False when the file could not be replaced; it is then left as it was.
    bool rewriteLocked(QFile &file, const QString &onDisk);

    // Lock: serialises every append, load and save of this program's threads; the copies of the
    // program wait for each other on m_sharedLockFile.
    mutable QMutex m_Lock;
    QString m_FileName;
    bool m_Loaded = false;
    bool m_Saved = true; // every line of m_Content that the bound keeps has reached the file
    QString m_Content;
    // The lines that have not reached the file yet (a read-only file, a failed write), held to the
    // bound; m_pendingCut when they lost their oldest part to it.
    QString m_pending;
    bool m_pendingCut = false;
    // The file as this copy last read or wrote it: which file, its size in bytes and its length in
    // UTF-16 code units (-1: not clean UTF-8). Another copy's lines since then are read, not trusted
    // to these.
    QByteArray m_fileId;
    qint64 m_fileBytes = 0;
    qsizetype m_fileCodeUnits = -1;
    // After a refused rewrite: the file's size in bytes from which a rewrite is tried again.
    qint64 m_rewriteRetryBytes = -1;
    // The lock that the copies of the program share: a file beside the log, opened at the first
    // write and kept open.
    QFile m_sharedLockFile;
    // After a wait for that lock in vain: until this expires a line waits for it no more.
    QDeadlineTimer m_lockWaitResumes;
};

// The executable's file name with its extension replaced by ".log" (X.exe -> X.log).
QString LogFileNameForExecutable(const QString &executablePath);
// The configuration directory (created if missing) followed by the running executable's log name.
QString DefaultLogFileName();

// The single logger, created on first use with the default file name. If the existing file cannot
// be read, the EAppError passes through and no logger is kept, so the next call tries again.
TAppLogger &AppLogger();
// Program end: writes the end line if a logger exists, then frees it. A run that logged nothing
// creates nothing here.
void AppLoggerFinish();
