#include "widgets/list_filter_edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// Which of the rows with the same text the item is (0 for the first), so that a selected duplicate
// stays on its own occurrence.
int occurrenceOf(const QListWidget *list, const QListWidgetItem *item)
{
    const int row = list->row(item);
    int occurrence = 0;
    for (int r = 0; r < row; ++r)
        if (list->item(r)->text() == item->text())
            ++occurrence;
    return occurrence;
}

void highlightRow(QListWidget *list, int row)
{
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
}

} // namespace

QListWidgetItem *selectedItem(const QListWidget *list)
{
    QListWidgetItem *current = list->currentItem();
    if (current && current->isSelected())
        return current;
    return list->selectedItems().value(0);
}

TListFilterEdit::TListFilterEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &TListFilterEdit::refilter);
}

void TListFilterEdit::setItems(const QStringList &items)
{
    m_items = items;
    refilter();
}

void TListFilterEdit::beginUpdate() { ++m_updateDepth; }

void TListFilterEdit::endUpdate()
{
    Q_ASSERT_X(m_updateDepth > 0, "TListFilterEdit::endUpdate", "endUpdate without beginUpdate");
    if (m_updateDepth > 0 && --m_updateDepth == 0)
        refilter();
}

QListWidget *TListFilterEdit::filteredListbox() const { return m_listbox; }

void TListFilterEdit::setFilteredListbox(QListWidget *listbox)
{
    if (m_listbox == listbox)
        return;
    m_listbox = listbox;
    refilter();
}

void TListFilterEdit::setMatchAnywhere(bool anywhere)
{
    if (m_matchAnywhere == anywhere)
        return;
    m_matchAnywhere = anywhere;
    refilter();
}

bool TListFilterEdit::matches(const QString &entry) const
{
    const QString filter = text();
    return m_matchAnywhere ? entry.contains(filter, Qt::CaseInsensitive)
                           : entry.startsWith(filter, Qt::CaseInsensitive);
}

void TListFilterEdit::refilter()
{
    if (!m_listbox || isUpdating())
        return;
    QListWidget *list = m_listbox;

    QString keptText;
    int keptOccurrence = -1;
    if (const QListWidgetItem *selected = selectedItem(list)) {
        keptText = selected->text();
        keptOccurrence = occurrenceOf(list, selected);
    }

    QStringList shown;
    shown.reserve(m_items.size());
    for (const QString &entry : std::as_const(m_items))
        if (matches(entry))
            shown.append(entry);

    bool kept = false;
    {
        // One model reset and one insertion instead of a signal per entry; the selection signals stay
        // quiet until the outcome is known.
        const QSignalBlocker blocker(list);
        list->clear();
        list->addItems(shown);
        if (keptOccurrence >= 0) {
            const QList<QListWidgetItem *> same = list->findItems(keptText, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (!same.isEmpty()) {
                highlightRow(list, list->row(same.value(keptOccurrence, same.first())));
                kept = true;
            }
        }
    }
    if (keptOccurrence >= 0 && !kept)
        notifySelectionLost(list);
}

// The rebuild above dropped the selection with signals blocked, so the list's own selection
// signals are raised here, after the list shows its final content.
void TListFilterEdit::notifySelectionLost(QListWidget *list)
{
    const QPointer<QListWidget> guard(list);
    emit list->itemSelectionChanged();
    // A handler may have selected something or dropped the list meanwhile.
    if (!guard || list->currentRow() >= 0)
        return;
    emit list->currentItemChanged(nullptr, nullptr);
    emit list->currentTextChanged(QString());
    emit list->currentRowChanged(-1);
}

bool TListFilterEdit::isNavigationKey(const QKeyEvent *event) const
{
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    default: return false;
    }
}

int TListFilterEdit::pageRows() const
{
    const int rowHeight = std::max(1, m_listbox->sizeHintForRow(0));
    return std::max(1, m_listbox->viewport()->height() / rowHeight);
}

void TListFilterEdit::moveHighlight(int key)
{
    QListWidget *list = m_listbox;
    if (list->count() == 0)
        return;
    const int row = list->currentRow();
    int target = row;
    switch (key) {
    case Qt::Key_Up: target = row - 1; break;
    case Qt::Key_Down: target = row + 1; break;
    case Qt::Key_PageUp: target = row - pageRows(); break;
    case Qt::Key_PageDown: target = row + pageRows(); break;
    default: return;
    }
    highlightRow(list, std::clamp(target, 0, list->count() - 1));
}

void TListFilterEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_listbox && isNavigationKey(event)) {
        moveHighlight(event->key());
        event->accept();
        return;
    }
    const QString upper = event->text().toUpper();
    if (m_upperCaseInput && upper != event->text()) {
        // Same key and modifiers, so shortcuts such as Ctrl+A still match; only the inserted text changes.
        QKeyEvent upperEvent(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                             event->nativeVirtualKey(), event->nativeModifiers(), upper, event->isAutoRepeat(),
                             quint16(event->count()), event->device());
        QLineEdit::keyPressEvent(&upperEvent);
        event->setAccepted(upperEvent.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TListFilterEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    const QString upper = commit.toUpper();
    if (m_upperCaseInput && upper != commit) {
        // Chinese characters have no case and pass unchanged; Latin letters committed by an IME are raised.
        QInputMethodEvent upperEvent(event->preeditString(), event->attributes());
        upperEvent.setCommitString(upper, event->replacementStart(), event->replacementLength());
        QLineEdit::inputMethodEvent(&upperEvent);
        event->setAccepted(upperEvent.isAccepted());
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
