/*
 * Replaces one tube by another on the ticked process sheets and shows the outcome row by row. The
 * first confirmed click creates m_replacement, which then holds the new code and the results for
 * the dialog's lifetime; later clicks are retries of the same replacement. The row number links
 * everything: grid row, entry in m_sheets and result share one index, so the grid must not be
 * reordered. showState() derives the buttons from two facts, whether a run is active and whether
 * one was ever confirmed. Closing during a run becomes a request to stop.
 */
#include "catalogue/dlg_replace_tube.h"

#include "ui_dlg_replace_tube.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"
#include "widgets/workbook_export.h"

#include "model/replacement_results.h"
#include "model/tube_choice.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QStyledItemDelegate>

namespace {

// The values are the grid's column numbers, and the header labels in fillSheets() follow the same
// order. ColumnCount has to stay last.
enum Column { ColBatch, ColCovering, ColTwists, ColStatus, ColReason, ColumnCount };

// The picker lists the codes themselves (so that a pick puts exactly the code into the edit) and
// shows each with its catalogue weight.
class TTubeWeightDelegate final : public QStyledItemDelegate
{
public:
    TTubeWeightDelegate(const QHash<QString, int> &weights, QObject *parent)
        : QStyledItemDelegate(parent), m_weights(weights)
    {
    }

    QString displayText(const QVariant &value, const QLocale &locale) const override
    {
        const QString code = value.toString();
        const auto weight = m_weights.constFind(code);
        if (weight == m_weights.cend())
            return QStyledItemDelegate::displayText(value, locale);
        return QStringLiteral("%1　（%2克）").arg(code).arg(*weight);
    }

private:
    // A reference, so weights added after the delegate was made are seen. The map has to outlive
    // any painting of the list.
    const QHash<QString, int> &m_weights;
};

// Without the editable flag the user can select the text but not change it. The grid takes
// ownership when the item is set.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(alignment);
    return item;
}

// A weight of 0 is shown as blank.
QString weightText(int weight) { return weight != 0 ? QString::number(weight) : QString(); }

} // namespace

TdlgReplaceTube::TdlgReplaceTube(const TTubeKind &oldTube, TTubeCatalogue *catalogue,
                                 const QList<TSheetUsingTube> &sheets, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TdlgReplaceTube>()), m_oldTube(oldTube), m_catalogue(catalogue),
      m_sheets(sheets)
{
    m_ui->setupUi(this);
    // Not modal: while it runs, closing the program must still reach the main window's question.
    setWindowModality(Qt::NonModal);

    m_ui->lbOldCode->setText(oldTube.code);
    m_ui->lbOldSpec->setText(oldTube.spec);
    m_ui->lbOldWeight->setText(weightText(oldTube.weight));

    m_ui->lbxNewCode->setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate may be installed while the map is still empty, because it refers to the map and
    // fillTubePicker() fills it below.
    m_ui->lbxNewCode->setItemDelegate(new TTubeWeightDelegate(m_weights, m_ui->lbxNewCode));
    m_ui->edNewCode->setFilteredListbox(m_ui->lbxNewCode);
    m_ui->edNewCode->installEventFilter(this);
    fillTubePicker();
    fillSheets();

    connect(m_ui->edNewCode, &QLineEdit::textChanged, this, [this] { showNewWeight(); });
    connect(m_ui->lbxNewCode, &QListWidget::itemClicked, this, [this] { pickListedTube(); });
    // The connected lambda copies the member pointer, since the argument of bind is gone by the
    // time of a click.
    auto bind = [this](QAbstractButton *button, void (TdlgReplaceTube::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    bind(m_ui->sbtReplace, &TdlgReplaceTube::sbtReplaceClick);
    bind(m_ui->sbtStop, &TdlgReplaceTube::sbtStopClick);
    bind(m_ui->sbtSaveResults, &TdlgReplaceTube::sbtSaveResultsClick);
    bind(m_ui->sbtCopyResults, &TdlgReplaceTube::sbtCopyResultsClick);
    connect(m_ui->sbtClose, &QAbstractButton::clicked, this, &QDialog::close);
    m_ui->edNewCode->setFocus();
    showState();
}

TdlgReplaceTube::~TdlgReplaceTube() = default;

// A code that occurs twice is listed twice but keeps its first weight: A1 with 45 and then A1 with
// 50 shows 45 for both. checkNewTube() also takes the first match, so the weight shown and the one
// used follow the same rule.
void TdlgReplaceTube::fillTubePicker()
{
    QStringList codes;
    for (const TTubeKind &kind : m_catalogue->tubeKinds()) {
        codes << kind.code;
        // The first row of a code counts, as in the catalogue's own look-up.
        if (!m_weights.contains(kind.code))
            m_weights.insert(kind.code, kind.weight);
    }
    m_ui->edNewCode->setItems(codes);
}

// Trims the text as checkNewTube() does, so both look up the same code. An unknown code clears the
// label.
void TdlgReplaceTube::showNewWeight()
{
    const auto weight = m_weights.constFind(trimColorText(m_ui->edNewCode->text()));
    m_ui->lbNewWeight->setText(weight == m_weights.cend() ? QString() : QString::number(*weight));
}

// A list can have a current item that isn't selected, so both are tested. Setting the text also
// updates the weight through textChanged.
void TdlgReplaceTube::pickListedTube()
{
    if (QListWidgetItem *item = m_ui->lbxNewCode->currentItem(); item && item->isSelected())
        m_ui->edNewCode->setText(item->text());
}

bool TdlgReplaceTube::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the colour edit takes the entry highlighted in the list, as the other pickers do.
    if (watched == m_ui->edNewCode && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pickListedTube();
            // Consumes the key; otherwise QDialog would take Enter as a press of its default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Row n of the grid is entry n of m_sheets, an index that the runs and their results use as well.
void TdlgReplaceTube::fillSheets()
{
    QTableWidget *grid = m_ui->sgSheets;
    grid->setColumnCount(ColumnCount);
    grid->setHorizontalHeaderLabels({QStringLiteral("批号"), QStringLiteral("单/双包"), QStringLiteral("捻向"),
                                     QStringLiteral("结果"), QStringLiteral("原因")});
    grid->setRowCount(int(m_sheets.size()));
    for (int row = 0; row < m_sheets.size(); ++row) {
        const TSheetUsingTube &sheet = m_sheets[row];
        QTableWidgetItem *batch = cell(sheet.batchNum);
        // cell() leaves out the checkable flag, so it is added for this column. All sheets start
        // ticked.
        batch->setFlags(batch->flags() | Qt::ItemIsUserCheckable);
        batch->setCheckState(Qt::Checked);
        grid->setItem(row, ColBatch, batch);
        grid->setItem(row, ColCovering,
                      cell(sheet.doubleCovered ? QStringLiteral("双包") : QStringLiteral("单包"), Qt::AlignCenter));
        grid->setItem(row, ColTwists, cell(sheet.twists.text(), Qt::AlignCenter));
        // Created empty now, because sbtReplaceClick() and showResult() use these items without
        // testing for null.
        grid->setItem(row, ColStatus, cell({}, Qt::AlignCenter));
        grid->setItem(row, ColReason, cell({}));
    }
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setColumnWidth(ColBatch, 160);
    grid->setColumnWidth(ColCovering, 72);
    grid->setColumnWidth(ColTwists, 56);
    grid->setColumnWidth(ColStatus, 56);
    m_ui->lbSheetCount->setText(QStringLiteral("共 %1 个工艺单").arg(m_sheets.size()));
}

// The flag test leaves out finished rows, whose check box showResult() has taken away.
QList<int> TdlgReplaceTube::tickedRows() const
{
    QList<int> rows;
    for (int row = 0; row < m_ui->sgSheets->rowCount(); ++row) {
        const QTableWidgetItem *batch = m_ui->sgSheets->item(row, ColBatch);
        if (batch && (batch->flags() & Qt::ItemIsUserCheckable) && batch->checkState() == Qt::Checked)
            rows << row;
    }
    return rows;
}

// Sets code in any case, but weight only when a catalogue row matches. The tests run from general
// to specific, so the user sees one reason at a time, and after a refusal the focus returns to the
// edit.
bool TdlgReplaceTube::checkNewTube(QString &code, int &weight)
{
    code = trimColorText(m_ui->edNewCode->text());
    QString refusal;
    if (code.isEmpty())
        refusal = QStringLiteral("请选择替换用的纸管");
    else if (isNoTube(code))
        refusal = QStringLiteral("不能替换为无纸管（/）");
    else if (code == m_oldTube.code)
        refusal = QStringLiteral("替换用的纸管与被替换的纸管相同");
    if (refusal.isEmpty()) {
        // The weight as the catalogue holds it now: it may have been edited since the dialog opened.
        bool found = false;
        for (const TTubeKind &kind : m_catalogue->tubeKinds()) {
            if (kind.code == code) {
                weight = kind.weight;
                found = true;
                break;
            }
        }
        if (!found)
            refusal = QStringLiteral("纸管颜色 %1 不存在").arg(code);
    }
    if (refusal.isEmpty())
        return true;
    Dialogs().message(refusal, {}, TDialogs::Icon::Warning);
    m_ui->edNewCode->setFocus();
    return false;
}

// An empty result means that the code is no longer in the catalogue; the retry is then refused and
// weight stays unchanged.
bool TdlgReplaceTube::readRetryWeight(const QString &code, int &weight)
{
    // From the database, not the catalogue page's rows: another user may have changed the weight.
    const std::optional<int> current = CatalogueTubeWeight(code);
    if (!current) {
        Dialogs().message(QStringLiteral("纸管颜色 %1 不存在").arg(code), {}, TDialogs::Icon::Warning);
        return false;
    }
    weight = *current;
    return true;
}

// Serves both the first run and the retries. Nothing changes until the question is answered with
// Yes; the run itself happens inside this call, with progress reported through the callback.
void TdlgReplaceTube::sbtReplaceClick()
{
    if (isRunning())
        return;
    QString code;
    int weight = 0;
    if (m_replacement) {
        // A retry replaces by the tube of the first run, at the weight the catalogue holds now.
        code = m_replacement->newCode();
        if (!readRetryWeight(code, weight))
            return;
    } else if (!checkNewTube(code, weight)) {
        return;
    }
    // On a retry the ticked rows also pass through runnable() of the replacement, so the count in
    // the question is the number of rows handed to run().
    const QList<int> rows = m_replacement ? m_replacement->runnable(tickedRows()) : tickedRows();
    if (rows.isEmpty()) {
        Dialogs().message(QStringLiteral("请勾选要替换纸管的工艺单"), {}, TDialogs::Icon::Warning);
        return;
    }
    // The two codes go into one arg() call, so a percent sign in the first can't be taken for the
    // place of the second.
    if (Dialogs().question(
            QStringLiteral("将 %1 个工艺单的纸管 %2 替换为 %3？").arg(rows.size()).arg(m_oldTube.code, code),
            {TDialogs::Button::Yes, TDialogs::Button::No}) != TDialogs::Button::Yes)
        return;
    // Created after the confirmation, since its existence is what locks the choice of tube. A
    // declined question leaves the choice open.
    if (!m_replacement)
        m_replacement = std::make_unique<TTubeReplacement>(m_oldTube.code, code, weight, m_sheets);
    else
        m_replacement->setNewWeight(weight);

    {
        // The main window keeps painting but takes no input; a request to close it still reaches
        // its pages, which may ask to stop this run.
        const TBusyWindow busy(parentWidget(), TBusyWindow::CloseRequests::Passed);
        const TWaitCursor cursor(Qt::BusyCursor);
        m_running = true;
        // Clears the flag even when run() throws. Otherwise closeEvent() would go on refusing to
        // close the dialog.
        const auto notRunning = qScopeGuard([this] { m_running = false; });
        showState();
        m_ui->pbRun->setRange(0, int(rows.size()));
        m_ui->pbRun->setValue(0);
        m_ui->lbProgress->setText(QStringLiteral("0 / %1").arg(rows.size()));
        // Overwrites what an earlier run left in these rows, so an old reason isn't read as a new
        // one.
        for (const int row : rows) {
            m_ui->sgSheets->item(row, ColStatus)->setText(QStringLiteral("等待"));
            m_ui->sgSheets->item(row, ColReason)->setText({});
        }
        // run() notes the stop request from here on.
        m_replacement->run(rows, [this](int row, int done, int total) {
            showResult(row);
            m_ui->pbRun->setValue(done);
            m_ui->lbProgress->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
            showState();
        });
        for (const int row : rows)
            showResult(row); // the rows not reached after a stop
    }
    // After the block, so the running flag is already false and the buttons come back. The signal
    // goes last, because its receiver may ask for the window to close.
    showState();
    emit runFinished();
}

// Copies the result of one row into the grid. It can be called repeatedly for the same row, as
// happens after a run and on retries.
void TdlgReplaceTube::showResult(int row)
{
    const TReplacementResult &result = m_replacement->results().at(row);
    QTableWidget *grid = m_ui->sgSheets;
    grid->item(row, ColStatus)->setText(result.statusText());
    grid->item(row, ColReason)->setText(result.reason);
    grid->item(row, ColReason)->setToolTip(result.reason);
    QTableWidgetItem *batch = grid->item(row, ColBatch);
    if (!result.retryable()) {
        // Done: nothing to run again.
        batch->setCheckState(Qt::Unchecked);
        batch->setFlags(batch->flags() & ~Qt::ItemIsUserCheckable);
        // Removing the flag alone would leave the box drawn, because the view paints it while the
        // item has a check state.
        batch->setData(Qt::CheckStateRole, QVariant());
    }
    const QColor color = result.status == TReplacementResult::Status::Failed      ? QColor(0xC0, 0x00, 0x00)
                         : result.status == TReplacementResult::Status::Succeeded ? QColor(0x00, 0x80, 0x00)
                         : result.status == TReplacementResult::Status::Unknown   ? QColor(0xB0, 0x60, 0x00)
                                                                                  : QColor();
    // Any other status gives an invalid colour and so the default brush, which also removes the
    // red of an earlier failure.
    grid->item(row, ColStatus)->setForeground(color.isValid() ? QBrush(color) : QBrush());
    grid->scrollToItem(batch);
}

void TdlgReplaceTube::showState()
{
    const bool running = isRunning();
    const bool done = m_replacement != nullptr;
    // Before the first run the button is available. Afterwards one retryable result is enough:
    // with two sheets done and one failed it stays enabled, with all three done it doesn't.
    bool retryable = !done;
    if (done)
        for (const TReplacementResult &r : m_replacement->results())
            retryable = retryable || r.retryable();
    // The replacement tube is fixed once a run was confirmed: the results refer to it.
    m_ui->gbxNewTube->setEnabled(!done);
    m_ui->sbtReplace->setText(done ? QStringLiteral("重试") : QStringLiteral("替换"));
    m_ui->sbtReplace->setEnabled(!running && retryable);
    // running is tested first, because m_replacement is null until a run has been confirmed.
    m_ui->sbtStop->setEnabled(running && !m_replacement->stopRequested());
    m_ui->sbtStop->setText(running && m_replacement->stopRequested() ? QStringLiteral("正在停止…")
                                                                     : QStringLiteral("停止"));
    m_ui->sbtSaveResults->setEnabled(done && !running);
    m_ui->sbtCopyResults->setEnabled(done && !running);
    m_ui->sbtClose->setEnabled(!running);
}

// Notes the request and returns at once; the run itself ends later, within sbtReplaceClick(). The
// catalogue page calls this too when its window is to close.
void TdlgReplaceTube::requestStop()
{
    if (!isRunning())
        return;
    m_replacement->requestStop();
    showState();
}

void TdlgReplaceTube::sbtStopClick() { requestStop(); }

void TdlgReplaceTube::sbtSaveResultsClick()
{
    // Results exist once a run was confirmed, and during a run they are still changing, so both
    // cases are turned away here as well as by the disabled button.
    if (!m_replacement || isRunning())
        return;
    TReplacementRows rows(*m_replacement);
    SaveWorkbookAs(QStringLiteral("保存批量替换纸管的结果到"), QStringLiteral("批量替换纸管结果-%s.xlsx"), now(),
                   rows.layout(), rows);
}

void TdlgReplaceTube::sbtCopyResultsClick()
{
    if (!m_replacement || isRunning())
        return;
    QGuiApplication::clipboard()->setText(TReplacementRows(*m_replacement).text());
}

void TdlgReplaceTube::closeEvent(QCloseEvent *event)
{
    // The run cannot be left half-way: closing asks it to stop after the sheet in flight, and the
    // dialog stays to show what was done.
    if (isRunning()) {
        requestStop();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape arrives here and not as a close event, so the running test of closeEvent() is needed a
// second time.
void TdlgReplaceTube::reject()
{
    if (isRunning()) {
        requestStop();
        return;
    }
    QDialog::reject();
}
