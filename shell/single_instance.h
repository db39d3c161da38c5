#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// One running copy per executable file name and user. Qt has no single-instance support of its own:
// a per-user QLockFile decides who is first, and a later copy leaves its parameters as a file in a
// private hand-over folder next to the lock. The first copy takes that file at its idle ticks; the
// later copy waits a few seconds for that, and when the first copy does not take it (hung, or busy
// with a long statement) it withdraws the file and says so instead of ending without a word.
class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    // executableFileName: the program file's name without its folder, e.g. "tube_keeper".
    explicit TSingleInstance(const QString &executableFileName, QObject *parent = nullptr);
    ~TSingleInstance() override;

    // The file name of the running executable, the usual constructor argument.
    static QString currentExecutableFileName();

    enum class StartResult {
        First,        // this process is the first instance
        HandedOver,   // the running instance took the parameters; the caller ends (exit code 0)
        NotResponding // the running instance did not take them in time; the caller says so and ends
    };
    // How long a later copy waits for the running one to take its hand-over.
    static constexpr int handoverWaitMs = 5000;

    // Decides between First and a hand-over of params (the command line without the program). A
    // running instance that ends while this one waits leaves it the lock: this one is then First.
    // Throws EAppError when neither the lock nor the hand-over folder can be used.
    StartResult start();
    StartResult start(const QStringList &params);

    // Raises OnServerReceivedParams, in this thread, once for each hand-over left so far, and removes
    // what copies that died while writing one left behind.
    void deliverPendingHandovers();

    bool isServer() const { return m_first; }
    // Where the instances meet; computed from the file name and the user, never from parameters.
    QString lockFileName() const { return m_lockFileName; }
    QString handoverFolder() const { return m_handoverFolder; }

signals:
    void OnServerReceivedParams(const QStringList &params);

private:
    StartResult handOver(const QStringList &params);
    bool tryLock();
    QString leaveHandover(const QStringList &params);

    QString m_lockFileName;
    QString m_handoverFolder;
    std::unique_ptr<QLockFile> m_lock;
    bool m_first = false;
    bool m_started = false;
    StartResult m_result = StartResult::First;
};
