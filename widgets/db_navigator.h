#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;
#include "database/sql_query.h"

// The navigator bar of a data set: first, prior, next, last, insert, delete, edit, post, cancel,
// refresh, each enabled only when it can act. Deleting asks for confirmation first.
class TDBNavigator : public QWidget
{
    Q_OBJECT

public:
    enum Button { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

    explicit TDBNavigator(QWidget *parent = nullptr);

    void setDataSet(TSqlQuery *dataSet);
    QToolButton *button(Button which) const { return m_buttons.value(which); }
    // Runs a button's action as a click does.
    void click(Button which);
    void updateButtons();

    // Deletes the current row of dataSet after the user confirmed it (the grid's Ctrl+Del too).
    static void deleteWithConfirmation(TSqlQuery *dataSet);

private:
    QPointer<TSqlQuery> m_dataSet;
    QList<QToolButton *> m_buttons;
};
