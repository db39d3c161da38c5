#pragma once

#include "widgets/dataset_model.h"

#include "database/sql_query.h"

#include <QPointer>
#include <QTableView>

// A data-aware grid: shows a data set's rows in the given columns and follows its current row both
// ways (selecting a row moves the data set; moving the data set selects the row). Typing in a cell
// edits the current row; leaving the row posts it. A column is widened where the grid's font needs
// more room than the width given for its longest date, time or number.
class TDBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDBGrid(QWidget *parent = nullptr);

    void setDataSet(TSqlQuery *dataSet, const QList<TGridColumn> &columns = {});
    TSqlQuery *dataSet() const { return m_dataSet; }
    TDataSetModel *dataSetModel() const { return m_model; }
    void setReadOnly(bool readOnly);
    // Hands the text of an open cell editor to the data set and closes the editor.
    void commitOpenEditor();
    bool editorOpen() const { return state() == QAbstractItemView::EditingState; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void followDataSet(int row);
    void rowSelected(const QModelIndex &current, const QModelIndex &previous);
    void applyColumns();
    void widenValueColumns(int firstRow, int lastRow);
    void editorOpened(QWidget *editor, const QModelIndex &index);
    void editorTyped(const QModelIndex &index);

    QPointer<TSqlQuery> m_dataSet;
    TDataSetModel *m_model = nullptr;
    bool m_syncing = false;
    QPointer<QWidget> m_editor;
    friend class TDBGridDelegate;
};
