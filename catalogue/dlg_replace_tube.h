#pragma once

#include "model/tube_catalogue.h"
#include "model/tube_replacement.h"

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <memory>

class QTableWidgetItem;

namespace Ui {
class TdlgReplaceTube;
}

// Replaces the tube in the catalogue's current row by another on the process sheets that use it:
// the replacement is picked from the catalogue, the sheets are ticked, and after one confirmation
// every ticked sheet is updated, one after another, while the dialog shows the progress and a stop
// button. The list then shows each sheet's result, which can be saved as a workbook, copied, and
// run again for the sheets that failed. The dialog is not modal; while it runs, the main window
// takes no input but can still be asked to close (its pages decide).
class TdlgReplaceTube : public QDialog
{
    Q_OBJECT

public:
    // oldTube: the tube being replaced; catalogue (not owned) gives the replacement codes and their
    // weights; sheets: the process sheets that use the tube, as the current-usage view lists them.
    TdlgReplaceTube(const TTubeKind &oldTube, TTubeCatalogue *catalogue, const QList<TSheetUsingTube> &sheets,
                    QWidget *parent = nullptr);
    ~TdlgReplaceTube() override;

    const TTubeKind &oldTube() const { return m_oldTube; }
    bool isRunning() const { return m_running; }
    // Stops the run before its next sheet (nothing when no run is going on).
    void requestStop();
    // The replacement once confirmed; null before.
    const TTubeReplacement *replacement() const { return m_replacement.get(); }
    // Rows of the list (the order of the sheets) that are ticked.
    QList<int> tickedRows() const;

    // The moment of a saved result list (replaceable, so that tests choose it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Handlers; errors go on to the caller (the connections to the controls report them).
    void sbtReplaceClick();
    void sbtStopClick();
    void sbtSaveResultsClick();
    void sbtCopyResultsClick();

    Ui::TdlgReplaceTube *ui() const { return m_ui.get(); }

signals:
    // A run has ended (all its sheets done, or stopped).
    void runFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillTubePicker();
    void showNewWeight();
    void pickListedTube();
    void fillSheets();
    void showResult(int row);
    void showState();
    // The replacement code after the refusals, with its catalogue weight; false when refused (the
    // user was told why).
    bool checkNewTube(QString &code, int &weight);
    // The weight of the replacement tube for a retry, as the catalogue in the database holds it now;
    // false when the tube has left the catalogue (the user was told).
    bool readRetryWeight(const QString &code, int &weight);

    std::unique_ptr<Ui::TdlgReplaceTube> m_ui;
    TTubeKind m_oldTube;
    TTubeCatalogue *m_catalogue;
    QList<TSheetUsingTube> m_sheets;
    QHash<QString, int> m_weights; // catalogue code -> weight, as the picker shows them
    std::unique_ptr<TTubeReplacement> m_replacement;
    bool m_running = false;
};
