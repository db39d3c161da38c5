#pragma once

#include <QMutex>
#include <QString>

// The program's single log file. The whole text is kept in memory and the file is rewritten after
// every line, so the file on disk is always complete and never longer than the bound.
class TAppLogger
{
public:
    // Upper limit of the text in UTF-16 code units after each append.
    static constexpr qsizetype MaxContentLength = 0x40000;

    // An empty file name means the default one, computed at the first load.
    explicit TAppLogger(const QString &fileName = QString());
    ~TAppLogger();
    TAppLogger(const TAppLogger &) = delete;
    TAppLogger &operator=(const TAppLogger &) = delete;

    // Callers format their message themselves (QString::arg).
    void Debug(const QString &message);
    void Info(const QString &message);

    // Adds one finished line and rewrites the file.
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
    void trimLocked();

    mutable QMutex m_Lock;
    QString m_FileName;
    bool m_Loaded = false;
    bool m_Saved = true;
    QString m_Content;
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
