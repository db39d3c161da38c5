#pragma once

#include "widgets/page.h"

#include "database/sql_query.h"

#include <memory>

class TDBComboBox;
class TTubeCatalogue;

namespace Ui {
class TRewoundPage;
}

// Page 4: the rewound batches (yt_rewind_cy_info). Each record names the covering batches it was
// wound from, takes over the first one's specification and covering type from its process sheet,
// and holds its S-twist and Z-twist tubes with their catalogue weights.
class TRewoundPage : public TPage
{
    Q_OBJECT

public:
    // The longest source list the table keeps, in characters.
    static constexpr int OriCyNoMaxChars = 4096;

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
    void qryRewindCyInfoBeforePost(TSqlQuery *DataSet);
    void qryRewindCyInfoAfterScroll(TSqlQuery *DataSet);
    void qryRewindCyInfoAfterDelete(TSqlQuery *DataSet);
    void dsRewindCyInfoStateChange(TSqlQuery::State State);
    void leFastLocateRewCyNoKeyPress(QChar &Key);
    void sbtSelectCyNoListClick();

    // ori_cy_no as stored: each batch number followed by CR LF, the empty text for none.
    static QString oriCyNoText(const QStringList &cyNos);
    // The lines of a stored ori_cy_no: CR, LF and CR LF each end a line.
    static QStringList oriCyNoLines(const QString &text);

    Ui::TRewoundPage *ui() const { return m_ui.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The catalogue's tube codes and the weight of one code: the one place that knows where the
    // catalogue is read from.
    QStringList catalogueCodes() const;
    bool catalogueWeight(const QString &code, int *weight) const;
    // Sets a weight field to the catalogue weight of a tube code (empty when it is not there).
    void lookUpWeight(const QString &weightField, const QString &code);
    // The tube groups for the covering type: one "纸管" group for a double-covered batch.
    void showTubeGroups(bool doubleCovered);
    // Whether a text taken over from a process sheet fits its column; tells the user when not.
    bool fitsColumn(const QString &field, const QString &label, const QString &value, const QString &cyNo);

    void connectControls();

    std::unique_ptr<Ui::TRewoundPage> m_ui;
    TTubeCatalogue *m_catalogue;
    bool m_writeRefused = false;
};
