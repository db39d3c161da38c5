#pragma once

#include "widgets/list_filter_edit.h"
#include "widgets/page.h"

#include "model/cy_tech_info.h"

#include <QPointer>

#include <memory>

class QKeyEvent;
class QLabel;
class QListWidget;
class TSqlQuery;
class TTubeCatalogue;

namespace Ui {
class TProcessSheetPage;
}

// The process-sheet page: a batch list by start-plan range with its filter, the sheet of the
// selected batch with its S-twist and Z-twist tubes, the net-weight ranges, and the update that
// sends the sheet to the ERP. Tube colours are picked from the paper tube catalogue through a
// popup list that floats above the pages.
class TProcessSheetPage : public TPage
{
    Q_OBJECT

public:
    // catalogue (not owned) gives the tube codes and their weights; its query must be open while the
    // page is used.
    explicit TProcessSheetPage(TTubeCatalogue *catalogue, QWidget *parent = nullptr);
    ~TProcessSheetPage() override;

    // The sheet shown on the page.
    TCyTechInfo techInfo;

    // The first visit chooses the latest start plan's batches; later visits keep the list.
    void pageEntered() override;
    // Hides the popup tube list unless a colour edit or the list itself has the focus.
    void applicationUserInput() override;

    // Handlers; errors go on to the caller (the connections to the controls report them).
    void cbxCyNoDateRangeSelect();
    void lbxCySelectionChange();
    void edCyTubeFilterEnter(TListFilterEdit *edit);
    // Answers whether the key is consumed.
    bool edCyTubeFilterKeyDown(TListFilterEdit *edit, QKeyEvent *event);
    void lbxCyTubeClick();
    void edCySFilterEditingDone();
    void edCyZFilterEditingDone();
    void clearTwistS();
    void clearTwistZ();
    void clearTechCard();
    // No batch selected: the sheet area is cleared and disabled.
    void showNoSheet();
    void sbtUpdateTechCardClick();
    // Sends the sheet and tells the user the outcome; busyWindow takes no input meanwhile.
    // Answers whether the ERP took the change and the usage was recorded.
    static bool updateTechCard(TCyTechInfo &info, QWidget *busyWindow = nullptr);

    Ui::TProcessSheetPage *ui() const { return m_ui.get(); }
    // The popup list of tube codes shared by both colour edits: a child of the top-level window's
    // central widget (or of the window), made on first use, hidden until the user types.
    QListWidget *lbxCyTube();
    // The colour edit the popup list serves at the moment (null before either was entered).
    TListFilterEdit *tubeListOwner() const { return m_tubeListOwner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpLooks();
    void connectControls();
    void showSheet();
    void showTwist(bool enabled, TListFilterEdit *edit, QLabel *weightLabel, const QString &color, int weight);
    void editingDone(TListFilterEdit *edit);
    void placeTubeList(TListFilterEdit *edit);

    std::unique_ptr<Ui::TProcessSheetPage> m_ui;
    TTubeCatalogue *m_catalogue;
    QPointer<QListWidget> m_lbxCyTube;
    QPointer<TListFilterEdit> m_tubeListOwner;
};
