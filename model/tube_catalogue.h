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
//
// Every write of a tube row goes through this class: a row posted or deleted on the query is written
// at once by the data set (statements derived from the select, rows keyed by pt_id) and committed
// here; the deviations of one tube height and the import write and commit their own statements.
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

    // Writes left_deviation and right_deviation of the tube kinds with these pt_id in one transaction
    // (the query's, after committing what it held): all rows or, when the server refuses one, none
    // (rolled back, the server's EDatabaseError goes on to the caller). Throws EAppError before
    // writing anything when lower > upper or a value does not fit the columns (signed 16-bit). The
    // query is not re-read.
    void applyDeviationByHeight(const QList<qlonglong> &ids, int lower, int upper);

    // Imports tube kinds from a tube list file (specification TAB colour code per line, read by
    // LoadTubeLines) into yt_paper_tube on the query's connection, each line committed on its own in
    // a transaction of the import's; a code that exists already is left as it is. Reports 0 first,
    // (i + 1) * 100 / n after each line and 0 at the end, also after an error. Stops with an error at
    // a line without a colour code, or at a line the server refuses; the lines before it stay
    // imported.
    void importTubes(const QString &fileName, const std::function<void(int)> &progress);

private:
    // Calls visit on every row from the first to the last, then returns to the row that was current.
    void walkRows(const std::function<void()> &visit) const;

    TSqlQuery *m_qryPaperTube;
};
