/*
 * Presents a data set's rows as a Qt table and carries cell edits back into it. No cell values are
 * kept here: data() reads through on each call, and the data set's layoutReset and rowChanged
 * signals make the views read again. With a column list, fieldIndexOf() maps a grid column to its
 * field by name; without one, the fields appear in their own order. setData() moves the data set
 * to the edited row when needed, then writes into that row.
 */
#include "widgets/dataset_model.h"

#include "widgets/error_report.h"

#include "database/sql_query.h"

#include <QDate>
#include <QDateTime>
#include <QFont>

TDataSetModel::TDataSetModel(TSqlQuery *dataSet, QObject *parent) : QAbstractTableModel(parent), m_dataSet(dataSet)
{
    connect(dataSet, &TSqlQuery::layoutReset, this, &TDataSetModel::reset);
    connect(dataSet, &TSqlQuery::rowChanged, this, [this](int row) {
        // A row outside the visible range has no cells to announce, and index() would give invalid
        // indexes for it.
        if (row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
}

void TDataSetModel::reset()
{
    // The pair encloses no work because the model holds no rows of its own; it makes attached
    // views drop their indexes and ask for everything again.
    beginResetModel();
    endResetModel();
}

void TDataSetModel::setColumns(const QList<TGridColumn> &columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

int TDataSetModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_dataSet || !m_dataSet->active())
        return 0;
    return m_dataSet->visibleRowCount();
}

int TDataSetModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_dataSet)
        return 0;
    return m_columns.isEmpty() ? m_dataSet->fields().count() : int(m_columns.size());
}

int TDataSetModel::fieldIndexOf(int column) const
{
    if (m_columns.isEmpty())
        return column;
    return m_dataSet->fieldIndex(m_columns.value(column).field);
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_dataSet)
        return {};
    if (role == Qt::TextAlignmentRole && !m_columns.isEmpty())
        return QVariant::fromValue(m_columns.value(index.column()).alignment);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const QVariant v = m_dataSet->visibleValue(index.row(), fieldIndexOf(index.column()));
    // For editing, a null field becomes a string, so the cell opens as a text editor with nothing
    // in it.
    if (v.isNull())
        return role == Qt::EditRole ? QVariant(QString()) : QVariant();
    if (role == Qt::DisplayRole && v.metaType().id() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    // For display only: an editor gets QVariant's ISO text instead, with a T between date and
    // time.
    if (role == Qt::DisplayRole && v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Numbers are edited as text so that the data set checks what was typed.
    return role == Qt::EditRole ? QVariant(v.toString()) : v;
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical || !m_dataSet)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        if (!m_columns.isEmpty())
            return m_columns.value(section).title;
        return m_dataSet->fieldLabel(m_dataSet->fields().fieldName(section));
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role == Qt::FontRole) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    return {};
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!m_readOnly && index.isValid())
        f |= Qt::ItemIsEditable;
    return f;
}

bool TDataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !m_dataSet || m_readOnly)
        return false;
    const int field = fieldIndexOf(index.column());
    if (field < 0)
        return false;
    const QString fieldName = m_dataSet->fields().fieldName(field);
    // A value typed over an unchanged one is not a change.
    const QVariant current = m_dataSet->visibleValue(index.row(), field);
    // Null and empty typed text count as equal, so leaving a null cell blank does not start an
    // edit. A field holding a non-null empty string differs from blank input in the second test,
    // so that case is written.
    if (current.toString() == value.toString() && current.isNull() == value.toString().isEmpty())
        return true;
    return guarded([&] {
        // edit() and setFieldValue() work on the current row, so the move must come first.
        if (index.row() != m_dataSet->visibleCurrentRow())
            m_dataSet->moveTo(index.row());
        m_dataSet->edit();
        m_dataSet->setFieldValue(fieldName, value);
    });
}
