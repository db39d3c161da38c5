/*
 * Shows the journal's open ERP changes in a read-only table and lets the user settle them on
 * demand. The constructor builds the widgets and then calls showChanges, which reads the journal
 * afresh and sets the rows, the summary and the button together. A click on the settle button runs
 * SettleOpenErpChanges and then calls showChanges again, so the table follows the journal and
 * keeps no state of its own.
 */
#include "process_sheet/dlg_erp_changes.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "model/erp_change_journal.h"
#include "model/sheet_update.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels set in the constructor; ColumnCount stays last because
// its value, 5, is the number of columns.
enum Column { ColBatch, ColTubes, ColTime, ColState, ColReason, ColumnCount };

// Leaving out ItemIsEditable keeps the cell read-only, and the tooltip shows text that the column
// cuts off. The table takes ownership of the item in setItem.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(text);
    return item;
}

} // namespace

TdlgErpChanges::TdlgErpChanges(TErpChangeJournal &journal, QWidget *parent)
    : QDialog(parent), m_journal(journal), m_sgChanges(new QTableWidget(this)), m_lbSummary(new QLabel(this)),
      m_sbtSettleNow(new QPushButton(QStringLiteral("立即核对"), this))
{
    setWindowTitle(QStringLiteral("待核对的 ERP 更改"));
    resize(900, 360);
    m_sgChanges->setColumnCount(ColumnCount);
    m_sgChanges->setHorizontalHeaderLabels({QStringLiteral("批号"), QStringLiteral("发送的纸管"),
                                            QStringLiteral("时间"), QStringLiteral("状态"), QStringLiteral("原因")});
    m_sgChanges->verticalHeader()->setVisible(false);
    // The reason column gets no width of its own below, since it takes whatever the other four
    // leave.
    m_sgChanges->horizontalHeader()->setStretchLastSection(true);
    m_sgChanges->setColumnWidth(ColBatch, 150);
    m_sgChanges->setColumnWidth(ColTubes, 120);
    m_sgChanges->setColumnWidth(ColTime, 160);
    m_sgChanges->setColumnWidth(ColState, 200);

    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_lbSummary, 1);
    buttons->addWidget(m_sbtSettleNow);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_sgChanges);
    layout->addLayout(buttons);

    connect(m_sbtSettleNow, &QAbstractButton::clicked, this, [this] { guarded([&] { sbtSettleNowClick(); }); });
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    showChanges();
}

void TdlgErpChanges::showChanges()
{
    const QList<TErpChangeEntry> open = m_journal.openEntries();
    // Shrinking drops surplus rows: going from 3 entries to 1 removes two, and setItem replaces
    // the items of the row that stays.
    m_sgChanges->setRowCount(int(open.size()));
    for (int row = 0; row < open.size(); ++row) {
        const TErpChangeEntry &e = open[row];
        m_sgChanges->setItem(row, ColBatch, cell(e.batchNum));
        m_sgChanges->setItem(row, ColTubes, cell(e.tubesText()));
        m_sgChanges->setItem(row, ColTime, cell(e.openedText()));
        m_sgChanges->setItem(row, ColState, cell(TErpChangeEntry::stateText(e.state)));
        m_sgChanges->setItem(row, ColReason, cell(e.reason));
    }
    m_lbSummary->setText(open.isEmpty() ? QStringLiteral("没有待核对的更改")
                                        : QStringLiteral("共 %1 个更改待核对").arg(open.size()));
    m_sbtSettleNow->setEnabled(!open.isEmpty());
}

void TdlgErpChanges::sbtSettleNowClick()
{
    TSettleRun run;
    {
        // The block ends both objects before the table is refreshed and before the message can
        // open.
        const TWaitCursor wait;
        const TBusyWindow busy(this);
        run = SettleOpenErpChanges(m_journal);
    }
    // Refreshed even when the run did not take place, as the journal may have changed since the
    // last display.
    showChanges();
    if (!run.ran)
        Dialogs().message(QStringLiteral("正在向 ERP 发送或核对其他更改（本程序或另一个程序），请稍后再试"), {},
                          TDialogs::Icon::Warning);
}
