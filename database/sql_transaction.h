#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class TSqlConnection;

// A transaction on a connection. Several transaction objects may share one connection; each keeps
// its own state. The end action decides what ending it without an explicit choice does.
class TSqlTransaction : public QObject
{
    Q_OBJECT

public:
    enum class EndAction { Commit, Rollback };

    explicit TSqlTransaction(TSqlConnection *connection, QObject *parent = nullptr);
    ~TSqlTransaction() override;

    TSqlConnection *connection() const { return m_connection; }
    bool active() const { return m_active; }

    QString name() const { return objectName(); }
    void setName(const QString &name) { setObjectName(name); }

    EndAction endAction() const { return m_endAction; }
    void setEndAction(EndAction action) { m_endAction = action; }

    // When set, queries may not start the transaction implicitly; it is started explicitly only.
    bool explicitStartOnly() const { return m_explicitStartOnly; }
    void setExplicitStartOnly(bool on) { m_explicitStartOnly = on; }

    void startTransaction(); // opens the connection if needed
    void commit();           // nothing when not active
    void rollback();         // nothing when not active
    void endTransaction();   // by the end action

    // Called by the connection when its session ended or went away.
    void markInactive() { m_active = false; }
    void detachConnection()
    {
        m_connection = nullptr;
        m_active = false;
    }

private:
    void finish(bool commit);

    TSqlConnection *m_connection;
    bool m_active = false;
    bool m_explicitStartOnly = false;
    EndAction m_endAction = EndAction::Rollback;
};
