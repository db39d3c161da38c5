#pragma once

#include <QMap>
#include <QString>

// The ERP side of the sheet update: writes tube parameters into ct_technology.parameters_json.
class TechParamStore
{
public:
    struct Connection
    {
        QString host;
        int port = 3306;
        QString user;
        QString password;
        QString database;
    };

    struct Result
    {
        bool ok = false;
        QString error; // the text for the answer's "error" member when !ok
    };

    explicit TechParamStore(Connection connection);
    ~TechParamStore();
    TechParamStore(const TechParamStore &) = delete;
    TechParamStore &operator=(const TechParamStore &) = delete;

    // Connects; throws EAppError with the driver's message when the database cannot be reached.
    void open();

    // Sets each key of values (e.g. "p29") to its text, as a JSON string, in the sheet techId.
    Result apply(int techId, const QMap<QString, QString> &values);

private:
    Result applyOnce(int techId, const QMap<QString, QString> &values, bool &connectionLost);

    Connection m_connection;
    QString m_connectionName;
};
