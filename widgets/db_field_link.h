#pragma once

#include "database/sql_query.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

// Binds one control to one field of a data set: tells the control when to show the field again
// (another row, another state, a changed value) and writes what the user typed into the row.
class TFieldDataLink : public QObject
{
    Q_OBJECT

public:
    explicit TFieldDataLink(QObject *parent = nullptr);

    void setDataField(TSqlQuery *dataSet, const QString &field);
    TSqlQuery *dataSet() const { return m_dataSet; }
    QString fieldName() const { return m_field; }

    // The data set is open and has the field.
    bool active() const;
    // The field of the current row (of the row being edited or inserted); null without one.
    QVariant value() const;
    // The most characters the field's column holds (0: not known).
    int maxChars() const;
    // Puts the data set into edit state (an empty one starts a new row) and stores the value.
    // Nothing happens while the data set is closed. Errors of the data set go to the caller.
    void write(const QVariant &value);

signals:
    // The control should show value() again.
    void dataChanged();

private:
    QPointer<TSqlQuery> m_dataSet;
    QString m_field;
    QList<QMetaObject::Connection> m_connections;
};
