#pragma once

#include "widgets/page.h"

#include <QPointer>

#include <memory>

class EDatabaseError;
class TdlgReplaceTube;
class TSqlQuery;
class TTubeCatalogue;

namespace Ui {
class TCataloguePage;
}

// Page 1: the catalogue of tube kinds (yt_paper_tube) with each kind's usage history. Its query
// qryPaperTube is also the look-up source of tube codes and weights for the other pages.
class TCataloguePage : public TPage
{
    Q_OBJECT

public:
    // The page shows and edits catalogue's query as qryPaperTube (not owned).
    explicit TCataloguePage(TTubeCatalogue *catalogue, QWidget *parent = nullptr);
    ~TCataloguePage() override;

    TTubeCatalogue *catalogue = nullptr;
    TSqlQuery *qryPaperTube = nullptr;
    TSqlQuery *qryPTHistory = nullptr;

    void leFastLocatePTCodeKeyPress(QChar &key);
    void fillPTCodeList(QStringList &list);

    void qryPaperTubeAfterOpen(TSqlQuery *dataSet);
    void qryPaperTubeAfterDelete(TSqlQuery *dataSet);
    void qryPaperTubeAfterRefresh(TSqlQuery *dataSet);
    void qryPaperTubeBeforeClose(TSqlQuery *dataSet);

    // Page hooks of the main window.
    void firstActivation() override;
    void pageLeaving() override;
    void pageEntered() override;
    void refreshPage() override;
    bool closeQuery() override;

    // The import of tube kinds from "paper_tube.txt" (administrator button of the window).
    void sbtImportPaperTubeClick();

    // The uniform deviation by tube height: the heights found in the catalogue, and the apply.
    void fillHeightList();
    void sbtApplyDeviationClick();

    // "批量替换纸管": the tube of the current row replaced on every process sheet that uses it, in
    // a dialog of its own. The button serves a current row that is not being edited.
    void sbtReplaceTubeClick();
    bool canReplaceTube() const;
    void updateReplaceTubeButton();
    // The replacement dialog while it is open (null otherwise).
    TdlgReplaceTube *replaceTubeDialog() const;

    Ui::TCataloguePage *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::TCataloguePage> m_ui;
    bool m_writeRefused = false; // set by the update-error handler
    QPointer<TdlgReplaceTube> m_replaceTubeDialog;
    bool m_closeAfterReplacement = false; // the window's close waits for the run to stop
};
