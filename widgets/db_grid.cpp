#include "widgets/db_grid.h"

#include "widgets/db_navigator.h"
#include "widgets/error_report.h"
#include "widgets/max_chars_validator.h"

#include "database/sql_query.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

// Tells the grid about each cell editor, so the first keystroke can start editing the row and the
// text can be handed over before the row is judged (posting, leaving the page, closing).
class TDBGridDelegate : public QStyledItemDelegate
{
public:
    explicit TDBGridDelegate(TDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        m_grid->editorOpened(editor, index);
        return editor;
    }

private:
    TDBGrid *m_grid;
};

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent)
{
    setItemDelegate(new TDBGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    verticalHeader()->setDefaultSectionSize(24);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
}

void TDBGrid::setDataSet(TSqlQuery *dataSet, const QList<TGridColumn> &columns)
{
    m_dataSet = dataSet;
    m_model = new TDataSetModel(dataSet, this);
    m_model->setColumns(columns);
    setModel(m_model);
    applyColumns();
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TDBGrid::rowSelected);
    connect(dataSet, &TSqlQuery::currentChanged, this, &TDBGrid::followDataSet);
    dataSet->addEditorFlush(this, [this] { commitOpenEditor(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        applyColumns();
        if (m_dataSet)
            followDataSet(m_dataSet->visibleCurrentRow());
    });
}

void TDBGrid::setReadOnly(bool readOnly)
{
    if (m_model)
        m_model->setReadOnly(readOnly);
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
}

void TDBGrid::editorOpened(QWidget *editor, const QModelIndex &index)
{
    m_editor = editor;
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        // A cell takes no more characters than its column holds.
        const QString field = m_model ? m_model->columns().value(index.column()).field : QString();
        if (const int maxChars = m_dataSet && !field.isEmpty() ? m_dataSet->fieldMaxChars(field) : 0; maxChars > 0) {
            auto *validator = new TMaxCharsValidator(line);
            validator->setMaxChars(maxChars);
            line->setValidator(validator);
        }
        const QPersistentModelIndex at(index);
        connect(line, &QLineEdit::textEdited, this, [this, at] { editorTyped(at); });
    }
}

void TDBGrid::editorTyped(const QModelIndex &index)
{
    // Typing is editing: the row goes into edit state at once, as the navigator shows.
    if (!m_dataSet || !m_dataSet->active() || !index.isValid() || m_dataSet->state() != TSqlQuery::State::Browse ||
        m_dataSet->isEmpty())
        return;
    guarded([&] {
        if (index.row() != m_dataSet->visibleCurrentRow())
            m_dataSet->moveTo(index.row());
        m_dataSet->edit();
    });
}

void TDBGrid::commitOpenEditor()
{
    if (!m_editor || state() != QAbstractItemView::EditingState)
        return;
    QWidget *editor = m_editor;
    m_editor = nullptr;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::applyColumns()
{
    if (!m_model)
        return;
    const QList<TGridColumn> &columns = m_model->columns();
    for (int c = 0; c < columns.size(); ++c) {
        setColumnHidden(c, !columns[c].visible);
        setColumnWidth(c, columns[c].width);
    }
}

void TDBGrid::followDataSet(int row)
{
    if (m_syncing || !m_model)
        return;
    m_syncing = true;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (row >= 0 && row < m_model->rowCount()) {
        int c = column;
        while (c < m_model->columnCount() && isColumnHidden(c))
            ++c;
        setCurrentIndex(m_model->index(row, c < m_model->columnCount() ? c : column));
        scrollTo(currentIndex());
    } else {
        selectionModel()->clearCurrentIndex();
    }
    m_syncing = false;
}

void TDBGrid::rowSelected(const QModelIndex &current, const QModelIndex &)
{
    if (m_syncing || !m_dataSet || !current.isValid() || !m_dataSet->active())
        return;
    if (current.row() == m_dataSet->visibleCurrentRow())
        return;
    m_syncing = true;
    // Leaving a row posts it (or cancels an unchanged insert); a refused value keeps the grid there.
    const bool moved = guarded([&] {
        if (m_dataSet->state() == TSqlQuery::State::Insert) {
            // A posted new row stays where it stands; an unchanged one disappears and the rows
            // below it move up by one.
            const int insertedAt = m_dataSet->visibleCurrentRow();
            const bool keepsRow = m_dataSet->modified();
            const int target = (!keepsRow && current.row() > insertedAt) ? current.row() - 1 : current.row();
            m_dataSet->checkBrowseMode();
            m_dataSet->moveTo(target);
        } else {
            m_dataSet->moveTo(current.row());
        }
    });
    m_syncing = false;
    if (!moved || current.row() != m_dataSet->visibleCurrentRow())
        followDataSet(m_dataSet->visibleCurrentRow());
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (m_dataSet && event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState &&
        (m_dataSet->state() == TSqlQuery::State::Edit || m_dataSet->state() == TSqlQuery::State::Insert)) {
        guarded([&] { m_dataSet->cancel(); });
        return;
    }
    if (m_dataSet && m_model && event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier &&
        state() != QAbstractItemView::EditingState && m_dataSet->active() &&
        (!m_dataSet->isEmpty() || m_dataSet->state() == TSqlQuery::State::Insert)) {
        // As the navigator's delete button: only after the user confirmed it.
        if (!m_model->flags(currentIndex()).testFlag(Qt::ItemIsEditable))
            return;
        guarded([&] { TDBNavigator::deleteWithConfirmation(m_dataSet); });
        return;
    }
    QTableView::keyPressEvent(event);
}
