#pragma once

#include "database/sql_query.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

// A column of a data-aware grid: the field it shows, its title, width and cell alignment.
struct TGridColumn
{
    QString field;
    QString title;
    int width = 100;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool visible = true;
};

// The rows of a data set as a table model: the grid reads the data set's rows (with the row being
// inserted or edited) and edits go into the data set's edit buffer. A value the data set refuses is
// reported with a message and not stored.
class TDataSetModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    TDataSetModel(TSqlQuery *dataSet, QObject *parent = nullptr);

    TSqlQuery *dataSet() const { return m_dataSet; }
    void setColumns(const QList<TGridColumn> &columns);
    const QList<TGridColumn> &columns() const { return m_columns; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    int fieldIndexOf(int column) const;
    void reset();

    QPointer<TSqlQuery> m_dataSet;
    QList<TGridColumn> m_columns;
    bool m_readOnly = false;
};
