#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running copy per executable file name and user. Qt has no single-instance support of its own,
// so a per-user QLockFile (who is first) and a QLocalServer (Unix domain socket in the user's runtime
// folder, named pipe on Windows) carry it: a later copy connects, hands over its parameters and ends.
class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    // executableFileName: the program file's name without its folder, e.g. "tube_keeper".
    explicit TSingleInstance(const QString &executableFileName, QObject *parent = nullptr);
    ~TSingleInstance() override;

    // The file name of the running executable, the usual constructor argument.
    static QString currentExecutableFileName();

    // True: this process is the first instance and now listens for hand-overs. False: the
    // parameters (the command line without the program) went to the running instance; the caller
    // ends. Throws EAppError when neither works within a few seconds.
    bool start();
    bool start(const QStringList &params);

    // Raises OnServerReceivedParams, in this thread, once for each hand-over received so far.
    void deliverPendingHandovers();

    bool isServer() const { return m_server != nullptr; }
    // Where the instances meet; computed from the file name and the user, never from parameters.
    QString serverName() const { return m_serverName; }
    QString lockFileName() const { return m_lockFileName; }

signals:
    void OnServerReceivedParams(const QStringList &params);

private:
    enum class HandoverResult { Delivered, NoServer };

    HandoverResult handOver(const QStringList &params);
    bool tryBecomeServer();
    void acceptConnections();
    void readHandover(QLocalSocket *socket);

    QString m_serverName;
    QString m_lockFileName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QList<QStringList> m_pending;
    bool m_started = false;
};
