/*
 * Moves batch numbers between a filterable list of every batch and a sorted list of the chosen
 * ones. editCyNoList fills both lists, runs the dialog and hands back an accepted, changed result.
 * The right-hand list widget is itself the store of the selection: buttons and double clicks edit
 * its rows, and selection() reads them back. New rows are placed by binary search, so the rows
 * must already be in cyNoLess order, which editCyNoList sets up before the dialog opens.
 */
#include "rewound/dlg_cy_no_selector.h"

#include "ui_dlg_cy_no_selector.h"

#include "widgets/list_filter_edit.h"
#include "widgets/wait_cursor.h"

#include "model/cy_tech_info.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// The list boxes draw every entry 21 pixels high.
class TFixedHeightDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(21);
        return size;
    }
};

void setListColors(QListWidget *list, const QColor &background, const QColor &text)
{
    QPalette p = list->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Text, text);
    list->setPalette(p);
    // A view does not take ownership of its delegate, so the list is made the parent and deletes
    // it.
    list->setItemDelegate(new TFixedHeightDelegate(list));
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
}

void highlight(QListWidget *list, int row)
{
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
}

// Qt keeps the current row and the selection apart, so both are reset; clearSelection alone would
// leave a current row behind.
void removeHighlight(QListWidget *list)
{
    list->clearSelection();
    list->setCurrentRow(-1);
}

} // namespace

TdlgCyNoSelector::TdlgCyNoSelector(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TdlgCyNoSelector>())
{
    m_ui->setupUi(this);
    setUpLooks();
    // The button box creates its own buttons, so they get their object names here, after setupUi.
    BitBtn1()->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2()->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn1()->setDefault(true);
    m_ui->lfeAllCyNo->setFilteredListbox(m_ui->lbxAllCyNo);
    m_ui->lfeAllCyNo->installEventFilter(this);

    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_ui->sbtSelect, &QPushButton::clicked, this, &TdlgCyNoSelector::sbtSelectClick);
    connect(m_ui->sbtUnselect, &QPushButton::clicked, this, &TdlgCyNoSelector::sbtUnselectClick);
    connect(m_ui->sbtUnselectAll, &QPushButton::clicked, this, &TdlgCyNoSelector::sbtUnselectAllClick);
    connect(m_ui->lbxAllCyNo, &QListWidget::itemDoubleClicked, this, &TdlgCyNoSelector::sbtSelectClick);
    connect(m_ui->lbxSelected, &QListWidget::itemDoubleClicked, this, &TdlgCyNoSelector::sbtUnselectClick);
}

TdlgCyNoSelector::~TdlgCyNoSelector() = default;

void TdlgCyNoSelector::setUpLooks()
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont f = font();
    // A pixel size keeps the text in step with the fixed window size and the 21-pixel rows
    // whatever the screen's DPI.
    f.setPixelSize(16);
    setFont(f);
    setFixedSize(498, 469);
    setListColors(m_ui->lbxAllCyNo, QColor(0x333333), QColor(0xCCCCCC));
    setListColors(m_ui->lbxSelected, QColor(0x666666), QColor(0x00FF00));
}

QPushButton *TdlgCyNoSelector::BitBtn1() const { return m_ui->buttonBox->button(QDialogButtonBox::Ok); }

QPushButton *TdlgCyNoSelector::BitBtn2() const { return m_ui->buttonBox->button(QDialogButtonBox::Cancel); }

// A strict total order, as the sort and the binary search need: only identical texts compare
// equal. "a1" sorts before "B1" because case is ignored first, and "A1" before "a1" because the
// tie is broken by character code.
bool TdlgCyNoSelector::cyNoLess(const QString &a, const QString &b)
{
    const int byText = QString::compare(a, b, Qt::CaseInsensitive);
    // Numbers that differ only in letter case still get one fixed order.
    return byText != 0 ? byText < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

QStringList TdlgCyNoSelector::selection() const
{
    QStringList list;
    for (int row = 0; row < m_ui->lbxSelected->count(); ++row)
        list << m_ui->lbxSelected->item(row)->text();
    return list;
}

bool TdlgCyNoSelector::editCyNoList(QStringList &list)
{
    TListFilterEdit *filter = m_ui->lfeAllCyNo;
    filter->beginUpdate();
    {
        // The guard ends the update even when loading throws. The block closes before exec(), so
        // the filter works normally once the dialog is shown.
        const auto resume = qScopeGuard([filter] { filter->endUpdate(); });
        TWaitCursor wait;
        TCyTechInfo::LoadAllCyNos(filter->items());
        filter->clear();
    }

    QStringList sorted = list;
    // Sorts a copy, so the caller's list is still in its given order for the comparison after OK
    // and stays untouched on Cancel.
    std::stable_sort(sorted.begin(), sorted.end(), cyNoLess);
    m_ui->lbxSelected->clear();
    m_ui->lbxSelected->addItems(sorted);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selection();
    // Compared as texts of one line per entry: a given list out of order counts as changed.
    if (chosen.join(QLatin1Char('\n')) + QLatin1Char('\n') == list.join(QLatin1Char('\n')) + QLatin1Char('\n'))
        return false;
    list = chosen;
    return true;
}

bool TdlgCyNoSelector::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the filter takes the highlighted batch number across (the one shown when the filter
    // leaves only one) instead of closing the dialog: OK stays the default everywhere else.
    if (watched == m_ui->lfeAllCyNo && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QListWidget *all = m_ui->lbxAllCyNo;
            // With several rows and none highlighted nothing is picked: sbtSelectClick returns
            // early, yet the key is still consumed, so the dialog stays open.
            if (!selectedItem(all) && all->count() == 1)
                highlight(all, 0);
            sbtSelectClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TdlgCyNoSelector::sbtSelectClick()
{
    const QListWidgetItem *item = selectedItem(m_ui->lbxAllCyNo);
    if (!item)
        return;
    const QString cyNo = item->text();
    QListWidget *selected = m_ui->lbxSelected;
    for (int row = 0; row < selected->count(); ++row) {
        // The match is case-sensitive, so "a1" and "A1" can both be chosen; an exact duplicate is
        // only highlighted.
        if (selected->item(row)->text() == cyNo) {
            highlight(selected, row);
            return;
        }
    }
    const QStringList current = selection();
    // With A1, A3, B2 chosen, A4 gets row 2, just before B2; an empty selection gives row 0.
    const int row = int(std::upper_bound(current.cbegin(), current.cend(), cyNo, cyNoLess) - current.cbegin());
    selected->insertItem(row, cyNo);
    highlight(selected, row);
}

void TdlgCyNoSelector::sbtUnselectClick()
{
    QListWidget *selected = m_ui->lbxSelected;
    QListWidgetItem *item = selectedItem(selected);
    if (!item)
        return;
    // The text is copied first because the item is deleted on the next line; takeItem hands its
    // ownership to the caller.
    const QString cyNo = item->text();
    delete selected->takeItem(selected->row(item));
    // Qt moves the current row to a neighbour when a row is taken out. Dropping that highlight
    // keeps a second click from removing a batch the user did not pick.
    removeHighlight(selected);

    QListWidget *all = m_ui->lbxAllCyNo;
    // The filter may be hiding this number on the left. If it is shown it gets the highlight, so
    // ">" would add it straight back.
    const QList<QListWidgetItem *> shown = all->findItems(cyNo, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (shown.isEmpty())
        removeHighlight(all);
    else
        highlight(all, all->row(shown.first()));
}

void TdlgCyNoSelector::sbtUnselectAllClick() { m_ui->lbxSelected->clear(); }
