#include "widgets/db_grid.h"

#include "widgets/db_navigator.h"
#include "widgets/error_report.h"
#include "widgets/max_chars_validator.h"

#include "database/sql_query.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace {

// A date, a time or a number as a grid shows it ("2026-10-28", "2026-10-28 18:58:59", "65535",
// "-2", "1.5"), also when the data set holds it as text (a weight read from a sheet's parameters).
bool isDigit(QChar ch) { return ch >= u'0' && ch <= u'9'; }

bool readsAsValue(const QString &text)
{
    if (text.isEmpty())
        return false;
    const qsizetype first = text.front() == u'-' || text.front() == u'+' ? 1 : 0;
    if (first >= text.size() || !isDigit(text.at(first)))
        return false;
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (!(isDigit(ch) || ch == u'-' || ch == u':' || ch == u'.' || ch == u',' || ch == u' '))
            return false;
    }
    return true;
}

bool isDateOrTime(const QVariant &value)
{
    const int type = value.metaType().id();
    return type == QMetaType::QDate || type == QMetaType::QTime || type == QMetaType::QDateTime;
}

} // namespace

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
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                widenValueColumns(topLeft.row(), bottomRight.row());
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
    widenValueColumns(0, m_model->rowCount() - 1);
}

// The widths given are pixels at the font the layout was drawn with; another font (a Windows
// installation's, a larger text setting) may need more for a date, a time or a weight, which must
// never be cut to "2026-10-…". Other texts keep the width given: a long name may be cut, as it was.
void TDBGrid::widenValueColumns(int firstRow, int lastRow)
{
    if (!m_model || !m_dataSet || m_model->columns().isEmpty())
        return;
    // The option the view paints with (its locale writes no group separators).
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QFontMetrics metrics(option.font);
    // Every value of a column is measured as if each digit were the font's widest one, so that one
    // text of the longest form stands for all, and a column holds any value of that form.
    QChar widestDigit = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QChar(d);
    const auto *delegate = static_cast<const QStyledItemDelegate *>(itemDelegate());
    lastRow = qMin(lastRow, m_model->rowCount() - 1);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const int field = m_dataSet->fieldIndex(m_model->columns().value(c).field);
        if (isColumnHidden(c) || field < 0)
            continue;
        // The longest text that reads as a value; read from the data set, not formatted per row,
        // as the views hold thousands of rows.
        int longestRow = -1;
        qsizetype longest = 0;
        for (int r = qMax(0, firstRow); r <= lastRow; ++r) {
            const QVariant value = m_dataSet->visibleValue(r, field);
            if (value.isNull())
                continue;
            const QString text = value.toString();
            if (isDateOrTime(value) && !text.isEmpty()) {
                longestRow = r; // a column of dates or times shows them all in one form
                break;
            }
            if (text.size() > longest && readsAsValue(text)) {
                longest = text.size();
                longestRow = r;
            }
        }
        if (longestRow < 0)
            continue;
        QString text = delegate->displayText(m_model->index(longestRow, c).data(Qt::DisplayRole), option.locale);
        if (!readsAsValue(text))
            continue;
        for (QChar &ch : text)
            if (isDigit(ch))
                ch = widestDigit;
        QStyleOptionViewItem cell = option;
        cell.features |= QStyleOptionViewItem::HasDisplay;
        cell.text = text;
        // As the delegate sizes a cell for QTableView's resizeColumnToContents, with the grid line.
        const int needed =
            style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), this).width() + (showGrid() ? 1 : 0);
        if (needed > columnWidth(c))
            setColumnWidth(c, needed);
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
