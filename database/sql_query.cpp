#include "database/sql_query.h"

#include "database/sql_values.h"

#include "database/sql_connection.h"
#include "database/sql_params.h"
#include "database/sql_transaction.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QMetaMethod>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>

#include <limits>

namespace {

struct IntRange
{
    qlonglong min;
    qulonglong max;
};

// Values are kept as the driver reads them back: char and short columns as int, their unsigned
// kinds as uint. A char variant would be bound as a character ('\0' for 0), not as a number.
QMetaType storedIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short: return QMetaType::fromType<int>();
    case QMetaType::UChar:
    case QMetaType::UShort: return QMetaType::fromType<uint>();
    default: return QMetaType(typeId);
    }
}

bool integerRange(int typeId, IntRange &range)
{
    switch (typeId) {
    case QMetaType::Char:
    case QMetaType::SChar: range = {-128, 127}; return true;
    case QMetaType::UChar: range = {0, 255}; return true;
    case QMetaType::Short: range = {-32768, 32767}; return true;
    case QMetaType::UShort: range = {0, 65535}; return true;
    case QMetaType::Int: range = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}; return true;
    case QMetaType::UInt: range = {0, std::numeric_limits<uint>::max()}; return true;
    case QMetaType::LongLong:
        range = {std::numeric_limits<qlonglong>::min(), qulonglong(std::numeric_limits<qlonglong>::max())};
        return true;
    case QMetaType::ULongLong: range = {0, std::numeric_limits<qulonglong>::max()}; return true;
    default: return false;
    }
}

} // namespace

TSqlQuery::TSqlQuery(QObject *parent) : QObject(parent) {}

TSqlQuery::~TSqlQuery() = default;

void TSqlQuery::setUpdateTable(const QString &table, const QString &keyField)
{
    m_updateTable = table;
    m_keyField = keyField;
    m_tableResolved = false;
    m_keyFields.clear();
    m_tableColumns.clear();
    m_maxChars.clear();
}

void TSqlQuery::setMasterSource(TSqlQuery *master)
{
    if (m_master)
        m_master->m_details.removeAll(this);
    m_master = master;
    if (master)
        master->m_details.append(this);
}

void TSqlQuery::rerunForMaster()
{
    if (!active() || !m_master)
        return;
    close();
    open();
}

void TSqlQuery::addHook(Event event, QObject *owner, THook hook) { m_hooks.append({event, owner, std::move(hook)}); }

void TSqlQuery::setUpdateErrorHandler(QObject *owner, TUpdateErrorHook handler)
{
    m_updateErrorOwner = owner;
    m_updateError = std::move(handler);
}

void TSqlQuery::fire(Event event)
{
    m_hooks.removeIf([](const Hook &h) { return h.owner.isNull(); });
    const QList<Hook> hooks = m_hooks; // a hook may add or drop hooks
    for (const Hook &h : hooks)
        if (h.event == event && h.owner)
            h.call(this);
}

void TSqlQuery::emitCurrentChanged(int visibleRow)
{
    emit currentChanged(visibleRow);
    // Details follow by a direct call, so that an error of theirs reaches the caller.
    const QList<QPointer<TSqlQuery>> details = m_details;
    for (const QPointer<TSqlQuery> &d : details)
        if (d)
            d->masterScrolled();
}

void TSqlQuery::masterScrolled()
{
    if (!active() || !m_master)
        return;
    if (boundParams() == m_params)
        return; // the master moved to a row with the same key values: nothing to run again
    close();
    open();
}

QVariantMap TSqlQuery::boundParams() const
{
    if (!m_master || !m_master->active())
        return m_params;
    QVariantMap values = m_params;
    for (const QString &name : toPositionalSql(m_sql).names) {
        const int index = m_master->fieldIndex(name);
        if (index >= 0)
            values.insert(name, m_master->recNo() >= 0 || m_master->state() == State::Insert
                                    ? m_master->fieldValue(name)
                                    : QVariant(m_master->fields().field(index).metaType()));
    }
    return values;
}

void TSqlQuery::checkActive() const
{
    if (!active())
        throw EAppError(tr("数据集 %1 没有打开").arg(objectName()));
}

void TSqlQuery::startImplicitTransaction()
{
    if (!m_connection)
        throw EDatabaseError(tr("数据集 %1 没有数据库连接").arg(objectName()));
    if (!m_transaction || m_transaction->active())
        return;
    if (m_transaction->explicitStartOnly())
        throw EDatabaseError(tr("事务 %1 尚未开始").arg(m_transaction->name()));
    m_transaction->startTransaction();
}

QList<TSqlQuery::Row> TSqlQuery::fetchRows(const QString &sql, const QVariantMap &params)
{
    QSqlQuery query = m_connection->run(sql, params);
    m_fields = query.record();
    QList<Row> rows;
    if (query.size() > 0)
        rows.reserve(query.size());
    const int columns = m_fields.count();
    while (query.next()) {
        Row row;
        row.id = m_nextId++;
        row.values.resize(columns);
        for (int c = 0; c < columns; ++c)
            row.values[c] = query.value(c);
        rows.append(std::move(row));
    }
    if (query.lastError().isValid())
        throw EDatabaseError(query.lastError().text());
    return rows;
}

void TSqlQuery::open()
{
    if (active())
        return;
    startImplicitTransaction();
    const QVariantMap params = boundParams();
    QList<Row> rows = fetchRows(m_sql, params);
    // The table's key and column widths, for writing and for the editors' limits.
    resolveUpdateTable();
    m_rows = std::move(rows);
    if (m_master)
        m_params = params;
    m_state = State::Browse;
    m_modified = false;
    m_cur = m_rows.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.isEmpty();
    notifyLayout();
    if (!controlsDisabled()) {
        emit stateChanged(m_state);
        emitCurrentChanged(m_cur);
    }
    fire(Event::AfterOpen);
    fire(Event::AfterScroll);
}

void TSqlQuery::close()
{
    if (!active())
        return;
    fire(Event::BeforeClose);
    m_state = State::Inactive;
    m_rows.clear();
    m_cur = -1;
    m_eof = m_bof = true;
    m_modified = false;
    notifyLayout();
    if (!controlsDisabled()) {
        emit stateChanged(m_state);
        emitCurrentChanged(-1);
    }
}

void TSqlQuery::refresh()
{
    checkActive();
    if (m_state != State::Browse)
        cancel();
    resolveUpdateTable();
    QList<int> keyIndexes;
    for (const QString &field : std::as_const(m_keyFields))
        keyIndexes << fieldIndex(field);
    QVariantList key;
    if (m_cur >= 0 && !keyIndexes.isEmpty() && !keyIndexes.contains(-1))
        for (const int k : std::as_const(keyIndexes))
            key << m_rows[m_cur].values[k];
    const int oldCur = m_cur;
    startImplicitTransaction();
    m_rows = fetchRows(m_sql, boundParams());
    int row = m_rows.isEmpty() ? -1 : qBound(0, oldCur, int(m_rows.size()) - 1);
    for (int i = 0; i < m_rows.size() && !key.isEmpty(); ++i) {
        bool same = true;
        for (int k = 0; k < keyIndexes.size() && same; ++k)
            same = sameValue(m_rows[i].values[keyIndexes[k]], key[k]);
        if (same) {
            row = i;
            break;
        }
    }
    notifyLayout();
    m_cur = -2; // forces the scroll notification below
    setCurrent(row, true);
    const QList<QPointer<TSqlQuery>> details = m_details;
    for (const QPointer<TSqlQuery> &d : details)
        if (d)
            d->rerunForMaster(); // a refreshed master re-reads its details, even on the same row
    fire(Event::AfterRefresh);
}

void TSqlQuery::execSQL()
{
    startImplicitTransaction();
    QSqlQuery query = m_connection->run(m_sql, boundParams());
    m_rowsAffected = query.numRowsAffected();
}

// --- navigation

void TSqlQuery::setCurrent(int row, bool forceScroll)
{
    if (row == m_cur && !forceScroll)
        return;
    m_cur = row;
    if (!controlsDisabled())
        emitCurrentChanged(visibleCurrentRow());
    fire(Event::AfterScroll);
}

void TSqlQuery::first()
{
    checkActive();
    checkBrowseMode();
    setCurrent(m_rows.isEmpty() ? -1 : 0);
    m_bof = true;
    m_eof = m_rows.isEmpty();
}

void TSqlQuery::last()
{
    checkActive();
    checkBrowseMode();
    setCurrent(int(m_rows.size()) - 1);
    m_eof = true;
    m_bof = m_rows.isEmpty();
}

void TSqlQuery::next()
{
    checkActive();
    checkBrowseMode();
    if (m_cur + 1 < m_rows.size()) {
        setCurrent(m_cur + 1);
        m_bof = m_eof = false;
    } else {
        m_eof = true;
    }
}

void TSqlQuery::prior()
{
    checkActive();
    checkBrowseMode();
    if (m_cur > 0) {
        setCurrent(m_cur - 1);
        m_bof = m_eof = false;
    } else {
        m_bof = true;
    }
}

void TSqlQuery::moveTo(int row)
{
    checkActive();
    if (row < 0 || row >= m_rows.size())
        return;
    checkBrowseMode();
    setCurrent(row);
    m_bof = m_eof = false;
}

bool TSqlQuery::locate(const QString &field, const QVariant &value, LocateOptions options)
{
    checkActive();
    checkBrowseMode();
    const int index = fieldIndex(field);
    if (index < 0)
        throw EAppError(tr("数据集 %1 中没有字段 %2").arg(objectName(), field));
    const Qt::CaseSensitivity cs = options.testFlag(CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString text = value.toString();
    for (int i = 0; i < m_rows.size(); ++i) {
        const QVariant &v = m_rows[i].values[index];
        bool match;
        if (v.isNull() || value.isNull())
            match = v.isNull() && value.isNull();
        else if (options.testFlag(PartialKey))
            match = v.toString().startsWith(text, cs);
        else
            match = v.toString().compare(text, cs) == 0;
        if (match) {
            setCurrent(i);
            m_bof = m_eof = false;
            return true;
        }
    }
    return false;
}

// --- fields

QStringList TSqlQuery::fieldNames() const
{
    QStringList names;
    for (int i = 0; i < m_fields.count(); ++i)
        names << m_fields.fieldName(i);
    return names;
}

QVariant TSqlQuery::fieldValue(const QString &field) const
{
    const int index = fieldIndex(field);
    if (index < 0)
        throw EAppError(tr("数据集 %1 中没有字段 %2").arg(objectName(), field));
    if (m_state == State::Edit || m_state == State::Insert)
        return m_buffer.values.value(index);
    if (m_cur >= 0 && m_cur < m_rows.size())
        return m_rows[m_cur].values.value(index);
    return QVariant(m_fields.field(index).metaType());
}

QVariant TSqlQuery::oldFieldValue(const QString &field) const
{
    const int index = fieldIndex(field);
    if (index < 0)
        throw EAppError(tr("数据集 %1 中没有字段 %2").arg(objectName(), field));
    if (m_state == State::Insert)
        return QVariant(m_fields.field(index).metaType());
    if (m_state == State::Edit)
        return m_oldRow.values.value(index);
    return fieldValue(field);
}

QVariant TSqlQuery::value(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_fields.count())
        return {};
    return m_rows[row].values[column];
}

int TSqlQuery::visibleCurrentRow() const { return m_state == State::Insert ? m_insertAt : m_cur; }

QVariant TSqlQuery::visibleValue(int row, int column) const
{
    if (column < 0 || column >= m_fields.count())
        return {};
    if (m_state == State::Insert) {
        if (row == m_insertAt)
            return m_buffer.values.value(column);
        if (row > m_insertAt)
            --row;
    } else if (m_state == State::Edit && row == m_cur) {
        return m_buffer.values.value(column);
    }
    return value(row, column);
}

void TSqlQuery::setFieldValue(const QString &field, const QVariant &value)
{
    const int index = fieldIndex(field);
    if (index < 0)
        throw EAppError(tr("数据集 %1 中没有字段 %2").arg(objectName(), field));
    if (m_state != State::Edit && m_state != State::Insert)
        throw EAppError(tr("数据集 %1 不在编辑状态").arg(objectName()));
    const QMetaType type = m_fields.field(index).metaType();
    QVariant stored;
    IntRange range;
    const bool blank =
        value.isNull() || (value.metaType().id() == QMetaType::QString && value.toString().trimmed().isEmpty());
    if (blank && type.id() != QMetaType::QString) {
        stored = QVariant(type);
    } else if (integerRange(type.id(), range)) {
        bool ok = false;
        // A check box gives a Boolean; a number column stores it as 1 or 0.
        const QString text = value.metaType().id() == QMetaType::Bool ? QString::number(int(value.toBool()))
                                                                      : value.toString().trimmed();
        bool fits = false;
        if (range.min < 0) {
            const qlonglong n = text.toLongLong(&ok);
            fits = ok && n >= range.min && (n < 0 || qulonglong(n) <= range.max);
            stored = n;
        } else {
            const qulonglong n = text.toULongLong(&ok);
            fits = ok && !text.startsWith(QLatin1Char('-')) && n <= range.max;
            stored = n;
        }
        if (!fits)
            throw EAppError(tr("“%1”的值“%2”无效：必须是 %3 到 %4 之间的整数")
                                .arg(fieldLabel(field), value.toString())
                                .arg(range.min)
                                .arg(range.max));
        stored.convert(storedIntegerType(type.id()));
    } else if (type.id() == QMetaType::Double || type.id() == QMetaType::Float) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw EAppError(tr("“%1”的值“%2”无效：必须是数字").arg(fieldLabel(field), value.toString()));
        stored = d;
    } else if (type.isValid() && type.id() != QMetaType::QString) {
        stored = value;
        if (!stored.convert(type))
            throw EAppError(tr("“%1”的值“%2”无效").arg(fieldLabel(field), value.toString()));
    } else {
        stored = value.toString();
    }
    m_buffer.values[index] = stored;
    m_modified = true;
    if (!controlsDisabled())
        emit rowChanged(visibleCurrentRow());
}

// --- editing

TSqlQuery::Row TSqlQuery::emptyRow()
{
    Row row;
    row.id = m_nextId++;
    row.values.resize(m_fields.count());
    for (int i = 0; i < m_fields.count(); ++i)
        row.values[i] = QVariant(m_fields.field(i).metaType());
    return row;
}

void TSqlQuery::setState(State state)
{
    m_state = state;
    if (!controlsDisabled())
        emit stateChanged(state);
}

void TSqlQuery::notifyLayout()
{
    if (!controlsDisabled())
        emit layoutReset();
}

void TSqlQuery::edit()
{
    checkActive();
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    if (m_rows.isEmpty()) {
        append();
        return;
    }
    m_buffer = m_rows[m_cur];
    m_oldRow = m_buffer;
    m_modified = false;
    setState(State::Edit);
}

void TSqlQuery::append() { beginInsert(true); }

void TSqlQuery::insert() { beginInsert(false); }

void TSqlQuery::beginInsert(bool atEnd)
{
    checkActive();
    checkBrowseMode();
    m_buffer = emptyRow();
    m_oldRow = Row();
    m_insertAt = atEnd ? int(m_rows.size()) : qMax(m_cur, 0);
    m_modified = false;
    m_state = State::Insert;
    notifyLayout();
    if (!controlsDisabled()) {
        emit stateChanged(m_state);
        emitCurrentChanged(m_insertAt);
    }
    fire(Event::AfterScroll);
}

void TSqlQuery::addEditorFlush(QObject *owner, std::function<void()> flush)
{
    m_editorFlushes.append({owner, std::move(flush)});
}

void TSqlQuery::updateRecord()
{
    if (m_flushing)
        return;
    m_flushing = true;
    const auto done = qScopeGuard([this] { m_flushing = false; });
    m_editorFlushes.removeIf([](const EditorFlush &f) { return f.owner.isNull(); });
    const QList<EditorFlush> flushes = m_editorFlushes;
    for (const EditorFlush &f : flushes)
        if (f.owner)
            f.flush();
}

void TSqlQuery::checkBrowseMode()
{
    updateRecord();
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    if (m_modified)
        post();
    else
        cancel();
}

void TSqlQuery::post()
{
    checkActive();
    updateRecord();
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    fire(Event::BeforePost);
    const UpdateKind kind = m_state == State::Insert ? UpdateKind::Insert : UpdateKind::Modify;
    const bool changed = m_modified || kind == UpdateKind::Insert;
    if (kind == UpdateKind::Insert) {
        m_rows.insert(m_insertAt, m_buffer);
        m_cur = m_insertAt;
    } else {
        m_rows[m_cur] = m_buffer;
    }
    const Row old = m_oldRow;
    m_modified = false;
    setState(State::Browse);
    notifyLayout();
    if (m_applyOnPost && changed)
        applyUpdate(kind, m_rows[m_cur], old);
    if (!controlsDisabled())
        emitCurrentChanged(m_cur);
    fire(Event::AfterPost);
}

void TSqlQuery::cancel()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    const bool wasInsert = m_state == State::Insert;
    m_modified = false;
    setState(State::Browse);
    if (wasInsert) {
        notifyLayout();
        if (!controlsDisabled())
            emitCurrentChanged(m_cur);
    } else if (!controlsDisabled()) {
        emit rowChanged(m_cur);
    }
    fire(Event::AfterCancel);
    if (wasInsert)
        fire(Event::AfterScroll);
}

void TSqlQuery::deleteRecord()
{
    checkActive();
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_state == State::Edit)
        cancel();
    if (m_rows.isEmpty() || m_cur < 0)
        throw EAppError(tr("数据集 %1 中没有可删除的行").arg(objectName()));
    const int at = m_cur;
    Row old = m_rows.takeAt(at);
    m_cur = m_rows.isEmpty() ? -1 : qMin(at, int(m_rows.size()) - 1);
    m_bof = m_eof = m_rows.isEmpty();
    notifyLayout();
    if (m_applyOnPost) {
        try {
            Row none;
            if (!applyUpdate(UpdateKind::Delete, none, old)) {
                // Refused and reported: the page re-reads what the server holds.
            }
        } catch (...) {
            m_rows.insert(at, old);
            m_cur = at;
            m_bof = m_eof = false;
            notifyLayout();
            throw;
        }
    }
    setCurrent(m_cur, true);
    fire(Event::AfterDelete);
}

// --- bound controls

void TSqlQuery::disableControls() { ++m_disableCount; }

void TSqlQuery::enableControls()
{
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    emit layoutReset();
    emit stateChanged(m_state);
    emitCurrentChanged(visibleCurrentRow());
}

TSqlQuery::TBookmark TSqlQuery::bookmark() const
{
    return (m_cur >= 0 && m_cur < m_rows.size()) ? m_rows[m_cur].id : 0;
}

bool TSqlQuery::gotoBookmark(TBookmark bookmark)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == bookmark) {
            checkBrowseMode();
            setCurrent(i);
            m_bof = m_eof = false;
            return true;
        }
    }
    return false;
}
