#include "shell/main.h"

#include "ui_main.h"

#include "shell/application.h"
#include "shell/idle_timer.h"
#include "shell/single_instance.h"

#include "catalogue/catalogue_page.h"
#include "distribution/self_upgrade.h"
#include "process_sheet/dlg_erp_changes.h"
#include "process_sheet/process_sheet_page.h"
#include "rewound/rewound_page.h"
#include "statistics/paper_tube_usage_page.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/flow_layout.h"
#include "widgets/page.h"
#include "widgets/page_scroll_area.h"

#include "model/erp_change_journal.h"
#include "model/file_server.h"
#include "model/sheet_update.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"
#include "erp/privileges.h"

#include "database/sql_query.h"

#include "base/app_options.h"
#include "base/build_identity.h"
#include "base/system_end_hold.h"
#include "base/user_input_watcher.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>

TfmMain::TfmMain(TSingleInstance *instance, QWidget *parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::TfmMain>()), m_instance(instance)
{
    m_ui->setupUi(this);
    QFont f = font();
    f.setPixelSize(16);
    setFont(f);
    // The top bar wraps rather than push its right-hand buttons off a narrow or highly scaled screen.
    TFlowLayout::replace(m_ui->panel1Layout);
    setDialogParent(this);
    m_pages = {nullptr, nullptr, nullptr, nullptr};

    for (int tag = 0; tag < 4; ++tag) {
        QAbstractButton *button = pageButton(tag);
        button->setProperty("tag", tag);
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { guarded([&] { activateTabSheet(button); }); });
    }

    m_itmChecker = new TIdleTimer(this);
    m_itmChecker->setInterval(1000);
    connect(m_itmChecker, &TIdleTimer::timeout, this, [this] { guarded([&] { itmCheckerTimer(); }); });

    // The tube catalogue lives below the pages: the catalogue page edits it, the others look up in it.
    m_tubeCatalogue = new TTubeCatalogue(fmDM->ErpDB, fmDM->ErpDBTran, this);
    auto *catalogue = new TCataloguePage(m_tubeCatalogue, this);
    addPage(0, catalogue);
    connect(m_ui->sbtImportPaperTube, &QAbstractButton::clicked, catalogue,
            [catalogue] { guarded([&] { catalogue->sbtImportPaperTubeClick(); }); });

    addPage(1, new TProcessSheetPage(m_tubeCatalogue, this));
    addPage(2, new TPaperTubeUsagePage(this));
    addPage(3, new TRewoundPage(m_tubeCatalogue, this));

    // Queued: the journal may be in the middle of its own work when it says so.
    connect(
        &TErpChangeJournal::instance(), &TErpChangeJournal::changed, this,
        [this] { guarded([&] { showOpenErpChanges(); }); }, Qt::QueuedConnection);
    connect(m_ui->sbtErpChanges, &QAbstractButton::clicked, this, [this] { guarded([&] { sbtErpChangesClick(); }); });
    m_ui->sbtErpChanges->setVisible(false);

    m_inputWatcher = new TUserInputWatcher(this);
    connect(m_inputWatcher, &TUserInputWatcher::userInput, this, &TfmMain::ApplicationProperties1UserInput);

    FormCreate();
}

TfmMain::~TfmMain()
{
    FormDestroy();
    setDialogParent(nullptr);
}

void TfmMain::FormDestroy()
{
    // Waits for the store's background refresh to end.
    m_selfUpgrade.reset();
    fileServer.reset();
}

void TfmMain::sbtUploadSelfClick() { m_selfUpgrade->sbtUploadSelfClick(); }

void TfmMain::sbtUpgradeSelfClick()
{
    // Unsaved work is settled before anything is downloaded, with the question the close would ask:
    // the close that ends the upgrade then asks nothing, and Cancel means no upgrade.
    if (!pagesMayClose()) {
        Dialogs().message(QStringLiteral("已取消升级：有未保存的修改"), {}, TDialogs::Icon::Information);
        return;
    }
    if (m_selfUpgrade->sbtUpgradeSelfClick())
        close(); // the ordinary close path; the helper waits while the program still runs
}

void TfmMain::addPage(int index, TPage *page)
{
    m_pages[index] = page;
    // A page narrower or lower than its least size scrolls as a whole instead of widening the window
    // past the screen; at the usual sizes it fits and shows no scroll bar.
    auto *scroller = new TPageScrollArea(m_ui->pc->widget(index));
    m_ui->pc->widget(index)->layout()->addWidget(scroller);
    scroller->setPage(page);
    connect(page, &TPage::refreshPageRequested, this, [this, page] { UM_REFRESH_PAGE(page); });
    connect(page, &TPage::reopenDatasetRequested, this, [this](TSqlQuery *dataSet) { UM_REOPEN_DATASET(dataSet); });
    connect(page, &TPage::progress, this, &TfmMain::UpdateProgress);
    // Queued: the page's own work unwinds first; the close then asks the pages again.
    connect(page, &TPage::closeWindowRequested, this, &QWidget::close, Qt::QueuedConnection);
    // setValue repaints the bar at once whenever the change shows.
    connect(page, &TPage::progressSteps, this, [this](int maximum, int position) {
        m_ui->pb->setMaximum(maximum);
        m_ui->pb->setValue(position);
    });
}

QAbstractButton *TfmMain::pageButton(int index) const
{
    const QList<QAbstractButton *> buttons = {m_ui->SpeedButton1, m_ui->SpeedButton2, m_ui->SpeedButton3,
                                              m_ui->SpeedButton4};
    return buttons.value(index);
}

int TfmMain::pageIndex() const { return m_ui->pc->currentIndex(); }

void TfmMain::FormCreate()
{
    // First, also when the gate refuses: the store's background list starts loading at once.
    fileServer = std::make_unique<TFileSerevrManager>();
    m_selfUpgrade = std::make_unique<TSelfUpgrade>(fileServer.get(), this, m_ui->sbtUploadSelf, m_ui->sbtUpgradeSelf,
                                                   [this](int percent) { UpdateProgress(percent); });
    // What an earlier run's download left behind (it was cut off, or the upgrade is done).
    m_selfUpgrade->removeLeftovers();
    connect(m_ui->sbtUploadSelf, &QAbstractButton::clicked, this, [this] { guarded([&] { sbtUploadSelfClick(); }); });
    connect(m_ui->sbtUpgradeSelf, &QAbstractButton::clicked, this, [this] { guarded([&] { sbtUpgradeSelfClick(); }); });

    // The gate opens the ERP connection. A refusal ends the program before the window shows;
    // an error of the gate query goes on to the caller, which reports it and ends the program.
    if (!fmDM->CheckNetworkLocation()) {
        showStartNotice(QStringLiteral("对不起，本软件只能在公司内部网络内使用"), false);
        m_started = false;
        return;
    }
    if (m_instance)
        connect(m_instance, &TSingleInstance::OnServerReceivedParams, this, &TfmMain::ServerReceivedParams);

    setWindowTitle(QStringLiteral("%1【版本：%2】").arg(BuildIdentity::appTitle(), BuildIdentity::buildStamp()));
    m_ui->sbtUploadSelf->setVisible(AppOptions::isAdminMode());
    m_ui->sbtImportPaperTube->setVisible(AppOptions::isAdminMode());

    m_ui->SpeedButton1->setChecked(true);
    m_ui->pc->setCurrentIndex(0);
    m_ui->pb->setValue(0);

    // Ticks only while the application idles; hand-overs and the new-build check run there.
    m_itmChecker->setAutoEnabled(true);
    m_started = true;

    // The ERP is reachable now: changes left open by an earlier run (a crash, a lost answer) are
    // checked once the window runs.
    QMetaObject::invokeMethod(
        this, [this] { guarded([&] { settleOpenErpChanges(); }); }, Qt::QueuedConnection);
}

void TfmMain::fitToScreen()
{
    const QScreen *screen = this->screen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    // The window's own size from the form is more than a small or highly scaled screen has.
    const QRect available = screen->availableGeometry();
    QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    if (frame.isNull()) {
        // Not decorated yet: room is kept for a title bar and a border.
        const int border = 8;
        frame = QMargins(border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
    }
    const QSize room = available.marginsRemoved(frame).size();
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
    if (!available.contains(QRect(pos(), size().grownBy(frame))))
        move(available.topLeft()); // a window's position is its frame's
}

void TfmMain::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        fitToScreen();
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        guarded([&] { FormShow(); });
}

void TfmMain::FormShow()
{
    if (!AppOptions::isAdminMode())
        return;
    QStringList names;
    FillPrivilegeList(names);
    RegisterPrivileges(BuildIdentity::appTitle(), names);
}

void TfmMain::FormActivate()
{
    if (m_activated)
        return;
    m_activated = true; // later activations do nothing
    setWindowState(windowState() | Qt::WindowMaximized);
    repaint();
    for (TPage *p : std::as_const(m_pages))
        if (p)
            p->firstActivation();
    emit firstActivated();
}

bool TfmMain::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate: {
        const bool handled = QMainWindow::event(event);
        guarded([&] { FormActivate(); });
        return handled;
    }
    default: break;
    }
    return QMainWindow::event(event);
}

void TfmMain::itmCheckerTimer()
{
    if (m_instance)
        m_instance->deliverPendingHandovers();
    if (m_selfUpgrade)
        m_selfUpgrade->checkNewBuild();
    if (m_sinceSettle.isValid() && m_sinceSettle.hasExpired(SettleIntervalMs))
        settleOpenErpChanges();
}

void TfmMain::settleOpenErpChanges()
{
    if (m_settling)
        return; // the idle timer ticks while the check waits for the ERP
    m_settling = true;
    const auto done = qScopeGuard([this] {
        m_settling = false;
        m_sinceSettle.start();
    });
    try {
        SettleOpenErpChanges(TErpChangeJournal::instance());
    } catch (...) {
        // Not reachable now (each open change keeps why it is open): the next check tries again,
        // without a message every few minutes.
    }
    showOpenErpChanges();
}

void TfmMain::showOpenErpChanges()
{
    const int open = TErpChangeJournal::instance().openCount();
    m_ui->sbtErpChanges->setText(QStringLiteral("待核对的 ERP 更改：%1").arg(open));
    m_ui->sbtErpChanges->setVisible(open > 0);
}

TdlgErpChanges *TfmMain::erpChangesDialog() const { return m_erpChanges; }

void TfmMain::sbtErpChangesClick()
{
    if (!m_erpChanges) {
        m_erpChanges = new TdlgErpChanges(TErpChangeJournal::instance(), this);
        m_erpChanges->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_erpChanges, &QDialog::finished, this, [this] { guarded([&] { showOpenErpChanges(); }); });
    }
    m_erpChanges->showChanges();
    m_erpChanges->show();
    m_erpChanges->raise();
}

void TfmMain::ServerReceivedParams(const QStringList &params)
{
    Q_UNUSED(params); // the parameters of a second copy are not used
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfmMain::ApplicationProperties1UserInput()
{
    for (TPage *p : std::as_const(m_pages))
        if (p)
            p->applicationUserInput();
}

void TfmMain::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    try {
        canClose = FormCloseQuery();
    } catch (...) {
        // A failed save interrupts the close; the window stays open.
        ReportCurrentException();
        canClose = false;
    }
    if (canClose)
        event->accept();
    else
        event->ignore();
}

bool TfmMain::pagesMayClose()
{
    bool mayClose = true;
    for (TPage *p : std::as_const(m_pages))
        if (p && mayClose)
            mayClose = p->closeQuery();
    return mayClose;
}

bool TfmMain::FormCloseQuery()
{
    const bool CanClose = pagesMayClose();
    if (CanClose) {
        // No more hand-overs or new-build checks while the window closes.
        m_itmChecker->setAutoEnabled(false);
        m_itmChecker->setEnabled(false);
    }
    return CanClose;
}

void TfmMain::endAtSystemRequest()
{
    TSystemEndHold::requestEnd([window = QPointer<TfmMain>(this)] {
        if (window)
            window->close();
    });
}

void TfmMain::UpdateProgress(int Percent)
{
    if (Percent < 0 || Percent > 100) {
        m_ui->pb->hide();
        return;
    }
    m_ui->pb->setValue(Percent);
    if (m_ui->pb->isHidden())
        m_ui->pb->show();
    m_ui->pb->repaint();
}

// --- page navigation

void TfmMain::activateTabSheet(QAbstractButton *Sender)
{
    const int tag = Sender->property("tag").toInt();
    if (m_ui->pc->currentIndex() == tag) {
        Sender->setChecked(true);
        return; // the current page reloads nothing
    }
    bool allowChange = true;
    try {
        allowChange = pcChanging();
    } catch (...) {
        // The switch is aborted: the page button of the shown page stays down.
        pageButton(m_ui->pc->currentIndex())->setChecked(true);
        throw;
    }
    if (!allowChange) {
        pageButton(m_ui->pc->currentIndex())->setChecked(true);
        return;
    }
    m_ui->pc->setCurrentIndex(tag);
    Sender->setChecked(true);
    pcChange();
}

bool TfmMain::pcChanging()
{
    TPage *p = m_pages.value(m_ui->pc->currentIndex());
    if (!p)
        return true;
    p->pageLeaving();
    // A page with an unsaved change asks, as at closing; Cancel keeps the user on it.
    return p->closeQuery();
}

void TfmMain::pcChange()
{
    repaint();
    if (TPage *p = m_pages.value(m_ui->pc->currentIndex()))
        p->pageEntered();
}

void TfmMain::OpenDataset(TSqlQuery *DataSet, bool Reopen) { ::OpenDataset(DataSet, Reopen); }

void TfmMain::UMRefreshPage(TPage *requester)
{
    if (TPage *p = requester ? requester : m_pages.value(m_ui->pc->currentIndex()))
        p->refreshPage();
}

void TfmMain::UMReopenDataset(TSqlQuery *DataSet)
{
    if (DataSet)
        OpenDataset(DataSet, true);
}

void TfmMain::UM_REFRESH_PAGE(TPage *requester)
{
    // Queued: runs once the handler that asked (an update error) has returned. A page freed
    // meanwhile is not re-read.
    QMetaObject::invokeMethod(
        this, [this, page = QPointer<TPage>(requester)] { guarded([&] { UMRefreshPage(page); }); },
        Qt::QueuedConnection);
}

void TfmMain::UM_REOPEN_DATASET(TSqlQuery *dataSet)
{
    // Queued: runs once the delete handler that asked has returned; a data set freed meanwhile is ignored.
    QMetaObject::invokeMethod(
        this, [this, ds = QPointer<TSqlQuery>(dataSet)] { guarded([&] { UMReopenDataset(ds); }); },
        Qt::QueuedConnection);
}
