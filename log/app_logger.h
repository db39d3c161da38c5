#pragma once

#include <QMutex>
#include <QString>

// The program's single log file. The whole text is kept in memory; every line reaches the file
// before the call returns, so the file on disk is always complete. A line is appended to the file
// as it is; the whole file is rewritten (beside it, then renamed over it) only when the file would
// otherwise outgrow its bound, or when it is not a clean copy of the text (after a failed write, a
// file in another encoding). So the file holds the text and at most MaxFileSlack code units of
// older whole lines that the text has already dropped.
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

    // Callers format their message themselves (QString::arg).
    void Debug(const QString &message);
    void Info(const QString &message);

    // Adds one finished line and writes it to the file.
    void AppendLine(const QString &line);
    // Reads the existing file once; a read error is thrown as EAppError.
    void Load();
    // Rewrites the whole file; write errors are dropped and retried by the next save.
    void Save();

    QString fileName() const;
    bool isLoaded() const;
    bool isSaved() const;
    QString content() const;

private:
    void loadLocked();
    void saveLocked();
    bool appendLocked(const QString &text);
    void trimLocked();

    mutable QMutex m_Lock;
    QString m_FileName;
    bool m_Loaded = false;
    bool m_Saved = true;
    QString m_Content;
    // Code units of text in the file when it is m_Content's last part byte for byte in UTF-8;
    // -1 when it is not known to be (nothing written yet by us and the file unclean, a failed write).
    qsizetype m_fileLength = -1;
    qint64 m_fileBytes = 0; // its size, to notice a file that somebody else changed or removed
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
