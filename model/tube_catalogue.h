#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class TSqlConnection;
class TSqlQuery;
class TSqlTransaction;

// One row of the catalogue as the pickers show it.
struct TTubeKind
{
    QString code;
    QString spec;
    int weight = 0;
};

// The tube catalogue (yt_paper_tube) as the pages share it: one query, qryPaperTube, shown and edited
// by the catalogue page, and the source of tube codes and weights for the process-sheet and
// rewound-batch pages. The main window makes it and hands it to the pages.
class TTubeCatalogue : public QObject
{
    Q_OBJECT

public:
    // The query runs on connection within transaction and writes every posted row at once.
    TTubeCatalogue(TSqlConnection *connection, TSqlTransaction *transaction, QObject *parent = nullptr);

    TSqlQuery *query() const { return m_qryPaperTube; }

    // Every tube code of the catalogue, in catalogue order; the list's previous content is dropped.
    // The current row is unchanged and the grid does not follow the walk.
    void fillPTCodeList(QStringList &list) const;
    // Every tube kind of the catalogue with its specification and weight, in catalogue order; the
    // current row is unchanged and the grid does not follow the walk.
    QList<TTubeKind> tubeKinds() const;

    // Makes the row whose pt_code equals code exactly the current row (the pages' look-up moves the
    // catalogue with it). Answers whether there is one, and its pt_weight in weight.
    bool locateTube(const QString &code, int *weight = nullptr) const;

private:
    // Calls visit on every row from the first to the last, then returns to the row that was current.
    void walkRows(const std::function<void()> &visit) const;

    TSqlQuery *m_qryPaperTube;
};
