#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// One running copy per executable file name and user. Qt has no single-instance support of its own:
// a per-user QLockFile decides who is first, and a later copy leaves its parameters as a file in a
// private hand-over folder next to the lock and ends at once. The first copy reads that folder at its
// idle ticks, so a copy that is busy (a long import, a slow statement) still gets every hand-over.
class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    // executableFileName: the program file's name without its folder, e.g. "tube_keeper".
    explicit TSingleInstance(const QString &executableFileName, QObject *parent = nullptr);
    ~TSingleInstance() override;

    // The file name of the running executable, the usual constructor argument.
    static QString currentExecutableFileName();

    // True: this process is the first instance. False: the parameters (the command line without the
    // program) were left for the running instance; the caller ends. Throws EAppError when neither the
    // lock nor the hand-over folder can be used.
    bool start();
    bool start(const QStringList &params);

    // Raises OnServerReceivedParams, in this thread, once for each hand-over left so far.
    void deliverPendingHandovers();

    bool isServer() const { return m_first; }
    // Where the instances meet; computed from the file name and the user, never from parameters.
    QString lockFileName() const { return m_lockFileName; }
    QString handoverFolder() const { return m_handoverFolder; }

signals:
    void OnServerReceivedParams(const QStringList &params);

private:
    bool tryLock();
    QString leaveHandover(const QStringList &params);

    QString m_lockFileName;
    QString m_handoverFolder;
    std::unique_ptr<QLockFile> m_lock;
    bool m_first = false;
    bool m_started = false;
};
