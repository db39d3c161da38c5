#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAbstractButton;
class TIdleTimer;
class TPage;
class TSingleInstance;
class TFileSerevrManager;
class TSelfUpgrade;
class TSqlQuery;
class TdlgErpChanges;
class TTubeCatalogue;
class TUserInputWatcher;

namespace Ui {
class TfmMain;
}

// The main window: the top bar with the page buttons, the four pages, the progress bar, the idle
// timer and the single-instance hand-over. What happens on a page is the page's own class.
class TfmMain : public QMainWindow
{
    Q_OBJECT

public:
    // instance may be null (tests); the window then receives no hand-overs.
    explicit TfmMain(TSingleInstance *instance, QWidget *parent = nullptr);
    ~TfmMain() override;

    // False when the network-location gate refused this location in FormCreate: the window is
    // not to be shown and the program ends.
    bool started() const { return m_started; }

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void sbtUploadSelfClick();
    void sbtUpgradeSelfClick();
    void FormActivate();
    // Answers whether the window may close.
    bool FormCloseQuery();
    // Asks every page about its unsaved work, as closing does; false when one is to stay open.
    bool pagesMayClose();
    void itmCheckerTimer();
    void ApplicationProperties1UserInput();
    void ServerReceivedParams(const QStringList &params);
    void UpdateProgress(int Percent);
    // Checks the open changes of the journal of ERP changes, unless that is going on already (here
    // or in another copy); a failure (the ERP unreachable) leaves them open for the next check.
    void settleOpenErpChanges();
    // Shows how many changes wait to be checked: the button sbtErpChanges, only when there are any.
    void showOpenErpChanges();
    void sbtErpChangesClick();
    // How often the idle timer checks the open changes.
    static constexpr int SettleIntervalMs = 5 * 60 * 1000;
    // The system asks the program to end (a shutdown, a logoff, SIGTERM): the ordinary close path,
    // once work that must not be cut short (an ERP update and its usage row) has finished.
    void endAtSystemRequest();

    void activateTabSheet(QAbstractButton *Sender);
    // Answers whether the page may be left: not when the user cancels the question about an unsaved
    // change (an error aborts the switch as well).
    bool pcChanging();
    void pcChange();
    void OpenDataset(TSqlQuery *DataSet, bool Reopen);
    // Re-reads the page that asked for it (the active page when none did).
    void UMRefreshPage(TPage *requester = nullptr);
    void UMReopenDataset(TSqlQuery *DataSet);
    // The window's own reload messages: queued, so they run after the current event.
    void UM_REFRESH_PAGE(TPage *requester);
    void UM_REOPEN_DATASET(TSqlQuery *dataSet);

    // Component access for the program and its tests.
    Ui::TfmMain *ui() const { return m_ui.get(); }
    TIdleTimer *itmChecker() const { return m_itmChecker; }
    TSelfUpgrade *selfUpgrade() const { return m_selfUpgrade.get(); }
    TPage *page(int index) const { return m_pages.value(index); }
    int pageIndex() const;
    // The list of changes to check, while it is open.
    TdlgErpChanges *erpChangesDialog() const;

signals:
    // The first activation has maximised the window and opened the first page.
    void firstActivated();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void addPage(int index, TPage *page);
    // Shrinks the window's normal size to the available area of its screen where it is larger.
    void fitToScreen();
    QAbstractButton *pageButton(int index) const;

    std::unique_ptr<Ui::TfmMain> m_ui;
    TSingleInstance *m_instance;
    TIdleTimer *m_itmChecker = nullptr;
    TUserInputWatcher *m_inputWatcher = nullptr;
    QList<TPage *> m_pages;
    TTubeCatalogue *m_tubeCatalogue = nullptr;
    std::unique_ptr<TFileSerevrManager> fileServer;
    std::unique_ptr<TSelfUpgrade> m_selfUpgrade;
    bool m_started = false;
    bool m_activated = false;
    bool m_settling = false;
    QPointer<TdlgErpChanges> m_erpChanges;
    QElapsedTimer m_sinceSettle; // invalid: never checked
};
