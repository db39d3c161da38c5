#pragma once

#include "widgets/page.h"

#include "database/sql_query.h"

#include <memory>

class TDBComboBox;
class TRewoundBatches;
class TTubeCatalogue;

namespace Ui {
class TRewoundPage;
}

// Page 4: the rewound batches (yt_rewind_cy_info). Each record names the covering batches it was
// wound from, takes over the first one's specification and covering type from its process sheet,
// and holds its S-twist and Z-twist tubes with their catalogue weights. The records, their rules and
// their writes are TRewoundBatches'; the page shows them and asks.
class TRewoundPage : public TPage
{
    Q_OBJECT

public:
    // catalogue (not owned) gives the tube codes and their weights; its query must be open while the
    // page is used.
    explicit TRewoundPage(TTubeCatalogue *catalogue, QWidget *parent = nullptr);
    ~TRewoundPage() override;

    TSqlQuery *qryRewindCyInfo = nullptr;

    // Opens the list on the first visit; every visit lets the pickers rebuild their lists.
    void pageEntered() override;
    // Re-reads the list after a refused write.
    void refreshPage() override;
    // Leaving the page or closing the window with an unsaved record asks whether to save it.
    bool closeQuery() override;

    // Handlers; errors go on to the caller (the connections to the controls report them).
    void buildPTCodeList(TDBComboBox *Sender);
    void RewPTCodeEditingDone(TDBComboBox *Sender);
    void qryRewindCyInfoAfterScroll(TSqlQuery *DataSet);
    void qryRewindCyInfoAfterDelete(TSqlQuery *DataSet);
    void dsRewindCyInfoStateChange(TSqlQuery::State State);
    void leFastLocateRewCyNoKeyPress(QChar &Key);
    void sbtSelectCyNoListClick();

    Ui::TRewoundPage *ui() const { return m_ui.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The catalogue's tube codes for the pickers.
    QStringList catalogueCodes() const;
    // The tube groups for the covering type: one "纸管" group for a double-covered batch.
    void showTubeGroups(bool doubleCovered);

    void connectControls();

    std::unique_ptr<Ui::TRewoundPage> m_ui;
    TTubeCatalogue *m_catalogue;
    TRewoundBatches *m_batches;
    bool m_writeRefused = false;
};
