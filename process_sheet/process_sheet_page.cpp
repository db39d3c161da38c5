/*
 * Shows one batch's process sheet and lets the user pick its tubes. A date range fills the batch
 * list, selecting a batch loads techInfo, and showSheet() copies that into the controls. The two
 * colour edits share one popup list, created on demand and parented to the window; m_tubeListOwner
 * tells which edit it serves at the moment. An event filter on those edits drives the popup and
 * has the tube weight looked up when editing ends.
 */
#include "process_sheet/process_sheet_page.h"

#include "ui_process_sheet_page.h"

#include "widgets/error_report.h"
#include "widgets/list_filter_edit.h"
#include "widgets/wait_cursor.h"

#include "model/net_weight_ranges.h"
#include "model/tube_catalogue.h"
#include "model/tube_choice.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QScopeGuard>

namespace {

// A weight of 0 is no weight: the label shows one blank.
QString weightText(int weight) { return weight == 0 ? QStringLiteral(" ") : QString::number(weight); }

void setBackground(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

} // namespace

TProcessSheetPage::TProcessSheetPage(TTubeCatalogue *catalogue, QWidget *parent)
    : TPage(parent), m_ui(std::make_unique<Ui::TProcessSheetPage>()), m_catalogue(catalogue)
{
    m_ui->setupUi(this);
    setUpLooks();
    // No range is chosen yet; pageEntered() takes index -1 as the sign that nothing was loaded.
    m_ui->cbxCyNoDateRange->setCurrentIndex(-1);
    m_ui->edCyFilter->setFilteredListbox(m_ui->lbxCy);
    m_ui->Label16->setText(netWRangeHintText());
    m_ui->sgCyNetWRange->setEnabled(false);
    // Connected last, so that setting up the controls triggers none of these handlers.
    connectControls();
}

TProcessSheetPage::~TProcessSheetPage()
{
    // The popup list belongs to the window, which may outlive the page.
    delete m_lbxCyTube.data();
}

void TProcessSheetPage::setUpLooks()
{
    setBackground(m_ui->Panel2, QColor(0, 255, 0));

    QPalette listColors = m_ui->lbxCy->palette();
    listColors.setColor(QPalette::Base, QColor(51, 51, 51));
    listColors.setColor(QPalette::Text, QColor(204, 204, 204));
    m_ui->lbxCy->setPalette(listColors);
    QFont listFont = m_ui->lbxCy->font();
    listFont.setPixelSize(16);
    m_ui->lbxCy->setFont(listFont);

    const QColor info = palette().color(QPalette::ToolTipBase);
    for (QWidget *w : {static_cast<QWidget *>(m_ui->lbCyNo), static_cast<QWidget *>(m_ui->lbTubeWeightS),
                       static_cast<QWidget *>(m_ui->lbTubeWeightZ), static_cast<QWidget *>(m_ui->Label16)})
        setBackground(w, info);
    QFont hintFont(QStringLiteral("楷体"));
    hintFont.setPixelSize(16);
    m_ui->Label16->setFont(hintFont);

    QPalette buttonColors = m_ui->sbtUpdateTechCard->palette();
    buttonColors.setColor(QPalette::ButtonText, Qt::red);
    m_ui->sbtUpdateTechCard->setPalette(buttonColors);
}

void TProcessSheetPage::connectControls()
{
    // activated is sent for a choice by the user and not for setCurrentIndex(), so pageEntered()
    // calls the handler itself.
    connect(m_ui->cbxCyNoDateRange, &QComboBox::activated, this,
            [this] { guarded([&] { cbxCyNoDateRangeSelect(); }); });
    connect(m_ui->lbxCy, &QListWidget::itemSelectionChanged, this,
            [this] { guarded([&] { lbxCySelectionChange(); }); });
    connect(m_ui->sbtUpdateTechCard, &QPushButton::clicked, this,
            [this] { guarded([&] { sbtUpdateTechCardClick(); }); });
    m_ui->edCySFilter->installEventFilter(this);
    m_ui->edCyZFilter->installEventFilter(this);
}

QListWidget *TProcessSheetPage::lbxCyTube()
{
    // Made on first use, when window() can give the real top window; while the page is being built
    // it may not yet be placed in one.
    if (!m_lbxCyTube) {
        // Above the pages: a child of the window's client area, not of this page.
        QWidget *top = window();
        auto *mainWindow = qobject_cast<QMainWindow *>(top);
        QWidget *host = mainWindow && mainWindow->centralWidget() ? mainWindow->centralWidget() : top;
        auto *list = new QListWidget(host);
        list->setObjectName(QStringLiteral("lbxCyTube"));
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // A click picks an entry while the focus stays in the colour edit.
        list->setFocusPolicy(Qt::NoFocus);
        list->resize(171, 226);
        list->hide();
        connect(list, &QListWidget::itemClicked, this, [this] { guarded([&] { lbxCyTubeClick(); }); });
        m_lbxCyTube = list;
    }
    return m_lbxCyTube;
}

void TProcessSheetPage::pageEntered()
{
    // Later visits keep the list and the selected batch; the first one loads range 0.
    if (m_ui->cbxCyNoDateRange->currentIndex() >= 0)
        return;
    m_ui->cbxCyNoDateRange->setCurrentIndex(0);
    cbxCyNoDateRangeSelect();
}

void TProcessSheetPage::applicationUserInput()
{
    if (!m_lbxCyTube)
        return;
    const QWidget *focus = QApplication::focusWidget();
    if (focus != m_ui->edCySFilter && focus != m_ui->edCyZFilter && focus != m_lbxCyTube)
        m_lbxCyTube->hide();
}

void TProcessSheetPage::cbxCyNoDateRangeSelect()
{
    // Without a selected batch there is no sheet to edit or send: also after an empty or failed load.
    const auto settle = qScopeGuard([this] {
        // Evaluated when the function is left, and so after the selection of row 0 below.
        if (!selectedItem(m_ui->lbxCy))
            showNoSheet();
    });
    TListFilterEdit *filter = m_ui->edCyFilter;
    {
        // The hourglass covers the load only: a box about the first sheet below shows the normal cursor.
        const TWaitCursor wait;
        // The guard below is destroyed before the wait cursor, so the list is still rebuilt under
        // the hourglass.
        filter->beginUpdate();
        // The list box is rebuilt once, when the updates resume, also after a failed load.
        const auto resume = qScopeGuard([filter] { filter->endUpdate(); });
        switch (m_ui->cbxCyNoDateRange->currentIndex()) {
        case 0: TCyTechInfo::LoadLatestPlanCyNos(filter->items()); break;
        case 1: TCyTechInfo::LoadTodayPlanCyNos(filter->items()); break;
        case 2: TCyTechInfo::LoadTomorrowPlanCyNos(filter->items()); break;
        case 3: TCyTechInfo::LoadAllCyNos(filter->items()); break;
        default: break;
        }
        filter->clear();
    }
    // Selecting row 0 fires lbxCySelectionChange(), which loads and shows that sheet.
    if (m_ui->lbxCy->count() > 0)
        m_ui->lbxCy->setCurrentRow(0);
}

void TProcessSheetPage::showNoSheet()
{
    // The other fields of techInfo still hold the previous batch, so the flag is taken back.
    techInfo.found = false;
    clearTechCard();
    m_ui->gbxCy->setEnabled(false);
}

void TProcessSheetPage::lbxCySelectionChange()
{
    const QListWidgetItem *item = selectedItem(m_ui->lbxCy);
    if (!item) {
        showNoSheet();
        return;
    }
    const QString cyNo = item->text();
    // A batch that has left ct_technology since the list was read has no sheet to show or send.
    if (!techInfo.LoadByCyNo(cyNo)) {
        clearTechCard();
        m_ui->gbxCy->setEnabled(false);
        return;
    }
    m_ui->lbCyNo->setText(cyNo);
    showSheet();
    m_ui->gbxCy->setEnabled(true);
}

void TProcessSheetPage::showTwist(bool enabled, TListFilterEdit *edit, QLabel *weightLabel, const QString &color,
                                  int weight)
{
    if (enabled) {
        edit->setText(color);
        weightLabel->setText(weightText(weight));
    } else {
        edit->clear();
        weightLabel->setText(QStringLiteral(" "));
    }
}

void TProcessSheetPage::showSheet()
{
    // This kind of sheet has one tube, shown in the S group under another title. The group is
    // enabled explicitly because an earlier sheet may have disabled it.
    if (techInfo.is_double_covered) {
        m_ui->gbxTwistS->setTitle(QStringLiteral("纸管"));
        m_ui->gbxTwistS->setEnabled(true);
        m_ui->gbxTwistZ->hide();
        showTwist(true, m_ui->edCySFilter, m_ui->lbTubeWeightS, techInfo.TubeColor1(), techInfo.named_tube_weight1);
    } else {
        // The widgets are reused from sheet to sheet, so the title and the Z group changed by the
        // other branch have to be restored. With usesSTube() true and usesZTube() false, the S
        // group shows colour 1 and its weight while the Z group is disabled and blank.
        m_ui->gbxTwistS->setTitle(QStringLiteral("S捻纸管"));
        m_ui->gbxTwistZ->show();
        const bool s = techInfo.usesSTube();
        const bool z = techInfo.usesZTube();
        m_ui->gbxTwistS->setEnabled(s);
        showTwist(s, m_ui->edCySFilter, m_ui->lbTubeWeightS, techInfo.TubeColor1(), techInfo.named_tube_weight1);
        m_ui->gbxTwistZ->setEnabled(z);
        showTwist(z, m_ui->edCyZFilter, m_ui->lbTubeWeightZ, techInfo.TubeColor2(), techInfo.named_tube_weight2);
    }
    m_ui->chbHPW->setChecked(techInfo.is_hpw);
    // The grid follows the box just set; the stored ranges are loaded even when it is disabled.
    m_ui->sgCyNetWRange->setEnabled(m_ui->chbHPW->isChecked());
    m_ui->sgCyNetWRange->loadNetWRanges(techInfo.weight_ranges);
}

void TProcessSheetPage::clearTwistS()
{
    m_ui->edCySFilter->clear();
    m_ui->lbTubeWeightS->setText(QStringLiteral(" "));
}

void TProcessSheetPage::clearTwistZ()
{
    m_ui->edCyZFilter->clear();
    m_ui->lbTubeWeightZ->setText(QStringLiteral(" "));
}

// Empties the controls but touches neither techInfo nor the enabled state of gbxCy, which the
// callers set.
void TProcessSheetPage::clearTechCard()
{
    m_ui->lbCyNo->clear();
    clearTwistS();
    clearTwistZ();
    m_ui->sgCyNetWRange->loadNetWRanges(QString());
}

void TProcessSheetPage::placeTubeList(TListFilterEdit *edit)
{
    QListWidget *list = lbxCyTube();
    QWidget *host = list->parentWidget();
    // Edit and list have different parents, so the position goes through global coordinates. For
    // an edit 24 pixels high the list starts 25 pixels below the edit's top; it takes the edit's
    // width and keeps its own height.
    const QPoint topLeft = host->mapFromGlobal(edit->mapToGlobal(QPoint(0, edit->height() + 1)));
    list->setGeometry(topLeft.x(), topLeft.y(), edit->width(), list->height());
}

void TProcessSheetPage::edCyTubeFilterEnter(TListFilterEdit *edit)
{
    QListWidget *list = lbxCyTube();
    // The former edit lets go of the list first, otherwise both edits would filter it.
    if (m_tubeListOwner)
        m_tubeListOwner->setFilteredListbox(nullptr);
    QStringList codes;
    m_catalogue->fillPTCodeList(codes);
    edit->setItems(codes);
    edit->setFilteredListbox(list);
    m_tubeListOwner = edit;
    placeTubeList(edit);
}

bool TProcessSheetPage::edCyTubeFilterKeyDown(TListFilterEdit *edit, QKeyEvent *event)
{
    QListWidget *list = lbxCyTube();
    switch (event->key()) {
    // The key goes on to the edit: Tab moves the focus, and the FocusOut that follows ends the
    // editing.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape: list->hide(); return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // setText() sends no focus event, so the weight lookup is started here. Enter is consumed
        // even when no entry is selected.
        if (const QListWidgetItem *item = selectedItem(list)) {
            edit->setText(item->text());
            list->hide();
            editingDone(edit);
        }
        return true;
    // Any other key opens the list and still reaches the edit, whose new text then filters it.
    default:
        if (list->isHidden()) {
            list->show();
            list->raise();
        }
        return false;
    }
}

void TProcessSheetPage::lbxCyTubeClick()
{
    QListWidget *list = lbxCyTube();
    const QListWidgetItem *item = selectedItem(list);
    if (!m_tubeListOwner || !item)
        return;
    // The click leaves the focus in the edit, so no FocusOut comes to start the lookup.
    m_tubeListOwner->setText(item->text());
    editingDone(m_tubeListOwner);
    list->hide();
}

// Reached on leaving an edit, on Enter and on a click in the list; an edit other than these two is
// ignored.
void TProcessSheetPage::editingDone(TListFilterEdit *edit)
{
    if (edit == m_ui->edCySFilter)
        edCySFilterEditingDone();
    else if (edit == m_ui->edCyZFilter)
        edCyZFilterEditingDone();
}

void TProcessSheetPage::edCySFilterEditingDone()
{
    int weight = 0;
    if (m_catalogue->locateTube(trimColorText(m_ui->edCySFilter->text()), &weight))
        m_ui->lbTubeWeightS->setText(QString::number(weight));
}

void TProcessSheetPage::edCyZFilterEditingDone()
{
    int weight = 0;
    if (m_catalogue->locateTube(trimColorText(m_ui->edCyZFilter->text()), &weight))
        m_ui->lbTubeWeightZ->setText(QString::number(weight));
}

bool TProcessSheetPage::eventFilter(QObject *watched, QEvent *event)
{
    TListFilterEdit *edit = nullptr;
    if (watched == m_ui->edCySFilter)
        edit = m_ui->edCySFilter;
    else if (watched == m_ui->edCyZFilter)
        edit = m_ui->edCyZFilter;
    if (!edit)
        return TPage::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn: {
        // Coming back from a message box or a popup is no new entry into the edit.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool returning = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        // An edit that does not own the list is set up even when returning, or the list would keep
        // serving the other edit.
        if (!returning || m_tubeListOwner != edit)
            guarded([&] { edCyTubeFilterEnter(edit); });
        break;
    }
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // A message box or popup taking the focus does not end the editing, so no lookup is made
        // then.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            guarded([&] { editingDone(edit); });
        break;
    }
    case QEvent::KeyPress: {
        bool consumed = false;
        guarded([&] { consumed = edCyTubeFilterKeyDown(edit, static_cast<QKeyEvent *>(event)); });
        // True only for Return and Enter, which must not reach the edit; other keys continue
        // below.
        if (consumed)
            return true;
        break;
    }
    default: break;
    }
    return TPage::eventFilter(watched, event);
}
