/*
 * Shows the tube kinds in one grid and, following its current row, their usage history in another.
 * Hooks on the catalogue query tie things together: opening it opens the history and fills the
 * list of heights, and closing it closes the history first. Buttons start the two bulk operations,
 * a weight deviation for one height and a tube replacement in a separate dialog. Both first deal
 * with a row that is being edited. While a replacement runs, closeQuery() holds the window open
 * and lets the end of the run ask for the close again.
 */
#include "catalogue/catalogue_page.h"

#include "ui_catalogue_page.h"

#include "catalogue/dlg_replace_tube.h"

#include "widgets/dataset_handlers.h"
#include "widgets/dialogs.h"
#include "widgets/enter_key.h"
#include "widgets/error_report.h"
#include "widgets/flow_layout.h"
#include "widgets/wait_cursor.h"

#include "model/tube_catalogue.h"
#include "model/tube_choice.h"
#include "model/tube_height.h"
#include "model/tube_replacement.h"
#include "model/usage_views.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/text_utils.h"

#include <QHeaderView>

// The query belongs to the catalogue object, so the hooks and handlers are registered with this
// page as their context. The form is set up first because everything after it uses its widgets.
TCataloguePage::TCataloguePage(TTubeCatalogue *catalogue, QWidget *parent)
    : TPage(parent), catalogue(catalogue), qryPaperTube(catalogue->query()),
      m_ui(std::make_unique<Ui::TCataloguePage>())
{
    m_ui->setupUi(this);
    // The deviation by height goes below the locate box when the window is too narrow for both.
    TFlowLayout::replace(m_ui->panel3Layout);

    qryPaperTube->setFieldLabel(QStringLiteral("pt_code"), QStringLiteral("纸管颜色代码"));
    qryPaperTube->setFieldLabel(QStringLiteral("pt_spec"), QStringLiteral("纸管规格"));
    qryPaperTube->setFieldLabel(QStringLiteral("pt_weight"), QStringLiteral("纸管克重"));
    qryPaperTube->setFieldLabel(QStringLiteral("left_deviation"), QStringLiteral("下偏差"));
    qryPaperTube->setFieldLabel(QStringLiteral("right_deviation"), QStringLiteral("上偏差"));

    qryPTHistory = new TSqlQuery(this);
    qryPTHistory->setObjectName(QStringLiteral("qryPTHistory"));
    qryPTHistory->setConnection(fmDM->ErpDB);
    qryPTHistory->setTransaction(fmDM->ErpDBTran);
    // As a detail of the catalogue query, the history follows the current tube row; pageEntered()
    // can rerun it for the same row.
    qryPTHistory->setMasterSource(qryPaperTube);
    qryPTHistory->setSQL(TubeHistorySql());

    qryPaperTube->addHook(TSqlQuery::Event::AfterOpen, this, [this](TSqlQuery *ds) { qryPaperTubeAfterOpen(ds); });
    // The catalogue commits a posted or deleted row itself, before these hooks run.
    qryPaperTube->addHook(TSqlQuery::Event::AfterPost, this, [this](TSqlQuery *) { fillHeightList(); });
    qryPaperTube->addHook(TSqlQuery::Event::AfterDelete, this, [this](TSqlQuery *ds) { qryPaperTubeAfterDelete(ds); });
    qryPaperTube->addHook(TSqlQuery::Event::AfterRefresh, this,
                          [this](TSqlQuery *ds) { qryPaperTubeAfterRefresh(ds); });
    qryPaperTube->addHook(TSqlQuery::Event::BeforeClose, this, [this](TSqlQuery *ds) { qryPaperTubeBeforeClose(ds); });
    // Both queries report a refused write through the same handler. It also sets a flag, because
    // sbtApplyDeviationClick() needs to know afterwards whether its post was refused.
    for (TSqlQuery *ds : {qryPaperTube, qryPTHistory})
        ds->setUpdateErrorHandler(this, [this](TSqlQuery *dataSet, const EDatabaseError &e, TSqlQuery::UpdateKind) {
            m_writeRefused = true;
            DatasetUpdateError(this, dataSet, e);
        });
    qryPTHistory->addHook(TSqlQuery::Event::AfterOpen, this, [](TSqlQuery *ds) { commitQuery(ds); });
    qryPTHistory->addHook(TSqlQuery::Event::AfterPost, this, [](TSqlQuery *ds) { commitQuery(ds); });
    qryPTHistory->addHook(TSqlQuery::Event::AfterDelete, this, [](TSqlQuery *ds) { commitQuery(ds); });

    const auto left = Qt::AlignLeft | Qt::AlignVCenter;
    const auto center = Qt::AlignCenter;
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    m_ui->dgCyTube->setDataSet(qryPaperTube,
                               {
                                   {QStringLiteral("pt_id"), QStringLiteral("tb_id"), 0, right, false},
                                   {QStringLiteral("pt_code"), QStringLiteral("纸管颜色代码"), 230, left},
                                   {QStringLiteral("pt_spec"), QStringLiteral("纸管规格"), 150, center},
                                   {QStringLiteral("pt_weight"), QStringLiteral("纸管克重"), 80, right},
                                   {QStringLiteral("left_deviation"), QStringLiteral("下偏差"), 64, right},
                                   {QStringLiteral("right_deviation"), QStringLiteral("上偏差"), 64, right},
                               });
    m_ui->dgPTHistory->setDataSet(qryPTHistory,
                                  {
                                      {QStringLiteral("启用日期"), QStringLiteral("启用日期"), 120, center},
                                      {QStringLiteral("批号*捻向"), QStringLiteral("批号*捻向"), 180, left},
                                      {QStringLiteral("纸管克重"), QStringLiteral("纸管克重"), 84, right},
                                  });
    m_ui->dgPTHistory->setReadOnly(true);
    m_ui->dgPTHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->dgPTHistory->setAlternatingRowColors(true);
    m_ui->dbnCyTube->setDataSet(qryPaperTube);
    m_ui->Splitter1->setStretchFactor(0, 0);
    m_ui->Splitter1->setStretchFactor(1, 1);
    m_ui->Splitter1->setSizes({680, 460}); // the catalogue columns in full

    // The key handler takes its key by reference and clears it, so Enter is passed as a local
    // variable.
    callOnEnter(m_ui->leFastLocatePTCode, [this] {
        QChar c(13);
        leFastLocatePTCodeKeyPress(c);
    });
    connect(m_ui->sbtApplyDeviation, &QPushButton::clicked, this,
            [this] { guarded([this] { sbtApplyDeviationClick(); }); });
    // Gives the box and the apply button a defined state before the first hook runs.
    fillHeightList();

    connect(m_ui->sbtReplaceTube, &QPushButton::clicked, this, [this] { guarded([this] { sbtReplaceTubeClick(); }); });
    // canReplaceTube() depends on the query's state, its current row and its being open, so each
    // of these signals re-evaluates the button. The call after them sets its initial state.
    connect(qryPaperTube, &TSqlQuery::stateChanged, this, &TCataloguePage::updateReplaceTubeButton);
    connect(qryPaperTube, &TSqlQuery::currentChanged, this, &TCataloguePage::updateReplaceTubeButton);
    connect(qryPaperTube, &TSqlQuery::layoutReset, this, &TCataloguePage::updateReplaceTubeButton);
    updateReplaceTubeButton();
}

// Defined here, where the generated Ui class is complete; the unique_ptr can't delete a merely
// declared type.
TCataloguePage::~TCataloguePage() = default;

// Leaves any key but Enter untouched. Enter is consumed by setting it to 0, even when the text is
// blank and no search follows.
void TCataloguePage::leFastLocatePTCodeKeyPress(QChar &key)
{
    if (key != QChar(13))
        return;
    key = QChar(0);
    const QString text = trimBlanks(m_ui->leFastLocatePTCode->text());
    if (text.isEmpty())
        return;
    if (!qryPaperTube->locate(QStringLiteral("pt_code"), text, TSqlQuery::CaseInsensitive | TSqlQuery::PartialKey))
        Dialogs().message(QStringLiteral("没有找到"));
}

void TCataloguePage::fillPTCodeList(QStringList &list) { catalogue->fillPTCodeList(list); }

// With an active transaction, the history is opened before commitQuery() is called for the
// catalogue. Without one, both steps are skipped. The heights are refilled in either case.
void TCataloguePage::qryPaperTubeAfterOpen(TSqlQuery *dataSet)
{
    if (dataSet->transaction() && dataSet->transaction()->active()) {
        qryPTHistory->open();
        commitQuery(dataSet);
    }
    fillHeightList();
}

// The deleted row may have been the last one of its height, so the list is rebuilt before the user
// is told about an empty catalogue.
void TCataloguePage::qryPaperTubeAfterDelete(TSqlQuery *dataSet)
{
    fillHeightList();
    informReopenIfEmpty(this, dataSet);
}

void TCataloguePage::qryPaperTubeAfterRefresh(TSqlQuery *dataSet)
{
    if (dataSet->transaction() && dataSet->transaction()->active())
        dataSet->transaction()->commit();
    fillHeightList();
}

// The history depends on the catalogue's current row, so it closes before that row goes away.
void TCataloguePage::qryPaperTubeBeforeClose(TSqlQuery *) { qryPTHistory->close(); }

// The first open happens here and not in the constructor; the AfterOpen hook does the rest of the
// loading.
void TCataloguePage::firstActivation() { OpenDataset(qryPaperTube, false); }

// Stores pending edits without asking, unlike closeQuery(). updateRecord() comes first, so that a
// cell still being typed in counts when the state is tested.
void TCataloguePage::pageLeaving()
{
    qryPaperTube->updateRecord();
    if (qryPaperTube->state() == TSqlQuery::State::Edit || qryPaperTube->state() == TSqlQuery::State::Insert)
        qryPaperTube->post();
}

void TCataloguePage::pageEntered()
{
    // Other pages record tube assignments meanwhile; the history shows them on return.
    qryPTHistory->rerunForMaster();
}

void TCataloguePage::refreshPage()
{
    // Back to what the server holds, on the row that was current (the last row for a new one).
    qlonglong key = 0;
    if (qryPaperTube->active() && (qryPaperTube->recNo() >= 0 || qryPaperTube->state() == TSqlQuery::State::Insert))
        key = qryPaperTube->fieldValue(QStringLiteral("pt_id")).toLongLong();
    // The key has to be read before this. Closing and opening also run the hooks, so the history
    // and the list of heights are renewed with the rows.
    qryPaperTube->close();
    qryPaperTube->open();
    // A key of 57 is looked up again after the reload; 0 goes to the last row.
    if (key == 0)
        qryPaperTube->last();
    else
        qryPaperTube->locate(QStringLiteral("pt_id"), key);
}

// Returns whether the window may close. During a replacement the answer is false for Yes as well
// as No; Yes merely asks the run to stop.
bool TCataloguePage::closeQuery()
{
    if (m_replaceTubeDialog && m_replaceTubeDialog->isRunning()) {
        // The run stops after the sheet in flight, whose ERP change and usage row belong together;
        // the window closes then (and asks this page again).
        if (Dialogs().question(QStringLiteral("正在批量替换纸管。要在当前工艺单处理完后停止并退出吗？"),
                               {TDialogs::Button::Yes, TDialogs::Button::No}) == TDialogs::Button::Yes) {
            // Set before the stop is requested. The runFinished handler made in
            // sbtReplaceTubeClick() reads and clears it, then asks for the window to close.
            m_closeAfterReplacement = true;
            m_replaceTubeDialog->requestStop();
        }
        return false;
    }
    qryPaperTube->updateRecord();
    const bool editing =
        qryPaperTube->state() == TSqlQuery::State::Edit || qryPaperTube->state() == TSqlQuery::State::Insert;
    // A row opened for editing but left unchanged closes without a question.
    if (!editing || !qryPaperTube->modified())
        return true;
    switch (Dialogs().question(QStringLiteral("纸管信息有变动，需要保存吗？"),
                               {TDialogs::Button::Yes, TDialogs::Button::No, TDialogs::Button::Cancel}, {},
                               TDialogs::Icon::Information)) {
    case TDialogs::Button::Cancel: return false;
    case TDialogs::Button::Yes: qryPaperTube->post(); return true;
    case TDialogs::Button::No: qryPaperTube->cancel(); return true;
    default: return true; // any other answer leaves the close as it was
    }
}

void TCataloguePage::sbtImportPaperTubeClick()
{
    TWaitCursor wait;
    catalogue->importTubes(QStringLiteral("paper_tube.txt"), [this](int percent) { emit progress(percent); });
}

// Rebuilds the box from the rows now in the query, keeping the chosen height where it still
// exists. Called after each change that can alter the heights.
void TCataloguePage::fillHeightList()
{
    QComboBox *box = m_ui->cbxPTHeight;
    // Remembered by its height and not by its position, because added or removed heights shift the
    // positions.
    const QVariant chosen = box->currentData();
    const QMap<int, QList<qlonglong>> heights = tubesByHeight(qryPaperTube);
    box->clear();
    // QMap iterates by ascending key, so the heights appear in order. Height 110 with three tubes
    // reads "110 (3种)" and carries 110 as its data.
    for (auto it = heights.cbegin(); it != heights.cend(); ++it)
        box->addItem(QStringLiteral("%1 (%2种)").arg(it.key()).arg(it.value().size()), it.key());
    // findData() gives -1 for a height that is gone. The first entry is then chosen, or -1 when
    // the box is empty. If 110 was chosen and only 90 and 120 remain, 90 is selected.
    const int again = chosen.isValid() ? box->findData(chosen) : -1;
    box->setCurrentIndex(again >= 0 ? again : (box->count() > 0 ? 0 : -1));
    m_ui->sbtApplyDeviation->setEnabled(box->count() > 0);
}

void TCataloguePage::sbtApplyDeviationClick()
{
    if (!qryPaperTube->active() || m_ui->cbxPTHeight->currentIndex() < 0)
        return;
    const int lower = m_ui->edLeftDeviation->value();
    const int upper = m_ui->edRightDeviation->value();
    // Equal limits pass: -5 / 5 and 0 / 0 go on, 5 / -5 is refused.
    if (lower > upper) {
        Dialogs().message(QStringLiteral("下偏差不能大于上偏差"), {}, TDialogs::Icon::Warning);
        return;
    }
    // A row being edited is written first, so the re-read below cannot drop it. When the server
    // refuses it, that was reported and the page is re-read: nothing more to do here.
    m_writeRefused = false;
    qryPaperTube->checkBrowseMode();
    if (m_writeRefused || qryPaperTube->state() != TSqlQuery::State::Browse)
        return;
    const int height = m_ui->cbxPTHeight->currentData().toInt();
    // Collected after the edited row was written, since that may have changed its height. If no
    // tube has the chosen height any more, the box is out of date and is refilled instead.
    const QList<qlonglong> ids = tubesByHeight(qryPaperTube).value(height);
    if (ids.isEmpty()) {
        fillHeightList();
        return;
    }
    if (Dialogs().question(QStringLiteral("将高度为 %1 的 %2 种纸管的克重偏差设为 %3 / %4？")
                               .arg(height)
                               .arg(ids.size())
                               .arg(lower)
                               .arg(upper),
                           {TDialogs::Button::Yes, TDialogs::Button::No}) != TDialogs::Button::Yes)
        return;
    // The wait cursor lives inside the try block, so it is gone before the handler reports the
    // error. Other exception types pass on to the caller.
    try {
        TWaitCursor wait;
        catalogue->applyDeviationByHeight(ids, lower, upper);
    } catch (const EDatabaseError &e) {
        DatasetUpdateError(this, qryPaperTube, e);
        return;
    }
    // The update went past the grid's query, so the page is re-read to show the new deviations.
    TWaitCursor wait;
    refreshPage();
}

// True for an open query standing on an existing row that is neither being edited nor inserted.
// The button and the click handler share this test.
bool TCataloguePage::canReplaceTube() const
{
    return qryPaperTube->active() && !qryPaperTube->isEmpty() && qryPaperTube->recNo() >= 0 &&
           qryPaperTube->state() == TSqlQuery::State::Browse;
}

// The QPointer turns null by itself once the dialog is deleted.
TdlgReplaceTube *TCataloguePage::replaceTubeDialog() const { return m_replaceTubeDialog; }

void TCataloguePage::updateReplaceTubeButton() { m_ui->sbtReplaceTube->setEnabled(canReplaceTube()); }

void TCataloguePage::sbtReplaceTubeClick()
{
    // A cell being typed in counts as an edit.
    qryPaperTube->updateRecord();
    // updateRecord() may have put the row into the edit state, so the button and the test below
    // are evaluated again.
    updateReplaceTubeButton();
    if (!canReplaceTube())
        return;
    // There is one dialog at a time. A running one is brought to the front and its row kept; an
    // idle one is replaced.
    if (m_replaceTubeDialog) {
        if (m_replaceTubeDialog->isRunning()) {
            m_replaceTubeDialog->raise();
            m_replaceTubeDialog->activateWindow();
            return;
        }
        // A new list for the current row.
        m_replaceTubeDialog->close();
    }
    // Values copied from the row, so the dialog keeps its tube when the user moves to another row.
    const TTubeKind oldTube{qryPaperTube->fieldValue(QStringLiteral("pt_code")).toString(),
                            qryPaperTube->fieldValue(QStringLiteral("pt_spec")).toString(),
                            qryPaperTube->fieldValue(QStringLiteral("pt_weight")).toInt()};
    if (isNoTube(trimColorText(oldTube.code))) {
        Dialogs().message(QStringLiteral("当前行没有纸管颜色代码，不能批量替换"), {}, TDialogs::Icon::Warning);
        return;
    }
    QList<TSheetUsingTube> sheets;
    {
        const TWaitCursor wait;
        sheets = LoadSheetsUsingTube(oldTube.code);
    }
    if (sheets.isEmpty()) {
        Dialogs().message(QStringLiteral("当前没有工艺单使用纸管 %1").arg(oldTube.code));
        return;
    }
    auto *dialog = new TdlgReplaceTube(oldTube, catalogue, sheets, this);
    // Covers both ways the dialog can end: by a close event or through finished(). The deletion
    // then empties m_replaceTubeDialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // The dialog emits this after it has left the running state, so the renewed closeQuery() gets
    // past its first test. std::exchange clears the flag, so one answer leads to one close
    // request.
    connect(dialog, &TdlgReplaceTube::runFinished, this, [this] {
        if (std::exchange(m_closeAfterReplacement, false))
            emit closeWindowRequested();
    });
    m_replaceTubeDialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
