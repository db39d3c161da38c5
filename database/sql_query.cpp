/*
 * Holds the whole result of a select in memory, moves a current row through it and carries edits
 * back to the server. open() and refresh() fill the rows through fetchRows(), and every navigation
 * call settles a pending edit before it moves the cursor. Changes collect in the edit buffer until
 * post() copies them into the rows and, with writing on post, passes them through applyUpdate() to
 * writeRow(), which reads the written row back. Statements join the data set's transaction, which
 * is started first when idle. While controls are disabled the signals are held back, but the hooks
 * still fire.
 */
#include "database/sql_query.h"

#include "database/row_search.h"
#include "database/sql_connection.h"
#include "database/sql_transaction.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

TSqlQuery::TSqlQuery(QObject *parent) : QObject(parent) {}

// Does not call close(), so BeforeClose hooks do not run when an open data set is destroyed.
TSqlQuery::~TSqlQuery() = default;

// --- set-up

void TSqlQuery::emitCurrentChanged(int visibleRow)
{
    // Callers skip this method while controls are disabled, which holds back the details as well
    // as the signal; enableControls() makes up for both.
    emit currentChanged(visibleRow);
    m_masterLink.tellDetailsMoved();
}

void TSqlQuery::checkActive() const
{
    if (!active())
        throw EAppError(tr("数据集 %1 没有打开").arg(objectName()));
}

void TSqlQuery::checkField(int index, const QString &field) const
{
    if (index < 0)
        throw EAppError(tr("数据集 %1 中没有字段 %2").arg(objectName(), field));
}

void TSqlQuery::startImplicitTransaction()
{
    if (!m_connection)
        throw EDatabaseError(tr("数据集 %1 没有数据库连接").arg(objectName()));
    // Without a transaction object the statement runs on the connection as it stands; a
    // transaction already running is joined, not started again.
    if (!m_transaction || m_transaction->active())
        return;
    if (m_transaction->explicitStartOnly())
        throw EDatabaseError(tr("事务 %1 尚未开始").arg(m_transaction->name()));
    m_transaction->startTransaction();
}

// --- life

TRowBuffer TSqlQuery::fetchRows(const QString &sql, const QVariantMap &params)
{
    QSqlQuery query = m_connection->run(sql, params);
    // The field list must be in place before the reading starts, as both the update table and the
    // row buffer are set up from it.
    m_fields = query.record();
    m_updateTable.bindFields(m_fields);
    TRowBuffer rows(m_fields);
    rows.readAll(query);
    // A failure while fetching ends the rows just as the last row does; without this check a
    // result cut short would pass for a complete one.
    if (query.lastError().isValid())
        throw EDatabaseError(query.lastError().text());
    return rows;
}

void TSqlQuery::open()
{
    if (active())
        return;
    // Noted before the start: afterwards active() can no longer tell a transaction begun here from
    // one that was already running.
    const bool startsTransaction = m_transaction && !m_transaction->active();
    startImplicitTransaction();
    const QVariantMap params = boundParams();
    // The rows go into a local buffer first, so when the read or the key lookup throws, m_rows and
    // the inactive state are left as they were.
    TRowBuffer rows;
    try {
        rows = fetchRows(m_sql, params);
        // The table's key and column widths, for writing and for the editors' limits.
        m_updateTable.resolve(m_connection, m_fields);
    } catch (...) {
        // A failed read leaves no transaction of its own behind on the shared connection: its
        // snapshot would hide every later change from the next read, and the keep-alive waits while
        // it is open. A transaction that was already running belongs to someone else.
        if (startsTransaction && m_transaction->active()) {
            try {
                m_transaction->rollback();
            } catch (...) {
                // The connection is gone, and the transaction with it: the read's error counts.
            }
        }
        throw;
    }
    m_rows = std::move(rows);
    m_masterLink.opened(params);
    m_state = State::Browse;
    m_edit.setModified(false);
    m_cursor.first(m_rows.rowCount());
    notifyLayout();
    if (!controlsDisabled()) {
        emit stateChanged(m_state);
        emitCurrentChanged(recNo());
    }
    fire(Event::AfterOpen);
    fire(Event::AfterScroll);
}

void TSqlQuery::close()
{
    if (!active())
        return;
    // Fired while the rows and the current row are still there for the hooks to read.
    fire(Event::BeforeClose);
    m_state = State::Inactive;
    m_rows = TRowBuffer();
    m_cursor.clear();
    m_edit.setModified(false);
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
    m_updateTable.resolve(m_connection, m_fields);
    QList<int> keyColumns;
    for (const QString &field : m_updateTable.keyFields())
        keyColumns << fieldIndex(field);
    // The key values must be taken from the old rows, before the new read replaces them. If the
    // select does not return one of the key columns (index -1), the key stays empty and only the
    // row number is used.
    QVariantList key;
    if (recNo() >= 0 && !keyColumns.isEmpty() && !keyColumns.contains(-1))
        for (const int k : std::as_const(keyColumns))
            key << m_rows.value(recNo(), k);
    const int oldRow = recNo();
    startImplicitTransaction();
    m_rows = fetchRows(m_sql, boundParams());
    // The fallback is the old row number within the new bounds: old row 7 with 5 rows left becomes
    // 4, and no rows give -1. A row found by its key takes precedence.
    int row = m_rows.isEmpty() ? -1 : qBound(0, oldRow, m_rows.rowCount() - 1);
    if (const int found = key.isEmpty() ? -1 : m_rows.find(keyColumns, key); found >= 0)
        row = found;
    notifyLayout();
    m_cursor.setRow(row);
    // Forced because the values may differ even when the row number is the same.
    currentMoved(row, true);
    m_masterLink.tellDetailsRefreshed();
    fire(Event::AfterRefresh);
}

void TSqlQuery::execSQL()
{
    startImplicitTransaction();
    QSqlQuery query = m_connection->run(m_sql, boundParams());
    m_rowsAffected = query.numRowsAffected();
}

// --- navigation

void TSqlQuery::currentMoved(int before, bool force)
{
    if (recNo() == before && !force)
        return;
    if (!controlsDisabled())
        emitCurrentChanged(visibleCurrentRow());
    fire(Event::AfterScroll);
}

template <typename Move> void TSqlQuery::browseTo(Move move)
{
    checkActive();
    checkBrowseMode();
    // Taken after the pending edit is settled, because post() moves the cursor to an inserted row
    // and reports that itself; only the step made by move() is compared.
    const int before = recNo();
    move(); // after checkBrowseMode: a posted insert may have added a row
    currentMoved(before);
}

void TSqlQuery::first()
{
    browseTo([this] { m_cursor.first(m_rows.rowCount()); });
}

void TSqlQuery::last()
{
    browseTo([this] { m_cursor.last(m_rows.rowCount()); });
}

void TSqlQuery::next()
{
    browseTo([this] { m_cursor.next(m_rows.rowCount()); });
}

void TSqlQuery::prior()
{
    browseTo([this] { m_cursor.prior(); });
}

void TSqlQuery::moveTo(int row)
{
    checkActive();
    // Checked before browseTo(), so a row out of range leaves a pending edit open.
    if (row < 0 || row >= m_rows.rowCount())
        return;
    browseTo([this, row] { m_cursor.moveTo(row); });
}

bool TSqlQuery::locate(const QString &field, const QVariant &value, LocateOptions options)
{
    checkActive();
    // Settled before the search, so the search sees the posted values; a search without a match
    // still ends the edit but leaves the cursor alone.
    checkBrowseMode();
    const int index = fieldIndex(field);
    checkField(index, field);
    const TRowSearch search(value, options.testFlag(PartialKey),
                            options.testFlag(CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive);
    const qsizetype found = search.findIn(m_rows.column(index));
    if (found < 0)
        return false;
    const int before = recNo();
    m_cursor.moveTo(int(found));
    currentMoved(before);
    return true;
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
    checkField(index, field);
    if (editing())
        return m_edit.value(index);
    if (recNo() >= 0 && recNo() < m_rows.rowCount())
        return m_rows.value(recNo(), index);
    // Without a current row the answer is a null that still carries the field's type.
    return QVariant(m_fields.field(index).metaType());
}

QVariant TSqlQuery::oldFieldValue(const QString &field) const
{
    const int index = fieldIndex(field);
    checkField(index, field);
    if (m_state == State::Insert)
        return QVariant(m_fields.field(index).metaType());
    if (m_state == State::Edit)
        return m_edit.oldValue(index);
    return fieldValue(field);
}

QVariant TSqlQuery::value(int row, int column) const
{
    if (row < 0 || row >= m_rows.rowCount() || column < 0 || column >= m_rows.columnCount())
        return {};
    return m_rows.value(row, column);
}

int TSqlQuery::visibleCurrentRow() const { return m_state == State::Insert ? m_edit.insertAt() : recNo(); }

QVariant TSqlQuery::visibleValue(int row, int column) const
{
    if (column < 0 || column >= m_fields.count())
        return {};
    if (m_state == State::Insert) {
        if (row == m_edit.insertAt())
            return m_edit.value(column);
        // Stored rows from the insert position on appear one further down: with an insert at 2,
        // visible row 3 is stored row 2, while visible row 1 is stored row 1.
        if (row > m_edit.insertAt())
            --row;
    } else if (m_state == State::Edit && row == recNo()) {
        return m_edit.value(column);
    }
    return value(row, column);
}

void TSqlQuery::setFieldValue(const QString &field, const QVariant &value)
{
    const int index = fieldIndex(field);
    checkField(index, field);
    if (!editing())
        throw EAppError(tr("数据集 %1 不在编辑状态").arg(objectName()));
    // A value that does not fit throws here, before any control is told of a change.
    m_edit.setValue(index, m_fields.field(index).metaType(), value, fieldLabel(field));
    if (!controlsDisabled())
        emit rowChanged(visibleCurrentRow());
}

// --- editing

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
    if (editing())
        return;
    // Without a current row there is nothing to edit, so an insert at the end begins and the state
    // becomes Insert, not Edit.
    if (m_rows.isEmpty() || recNo() < 0) {
        append();
        return;
    }
    m_edit.beginEdit(m_rows.row(recNo()));
    setState(State::Edit);
}

void TSqlQuery::append() { beginInsert(true); }

void TSqlQuery::insert() { beginInsert(false); }

void TSqlQuery::beginInsert(bool atEnd)
{
    checkActive();
    checkBrowseMode();
    // Worked out after checkBrowseMode(), whose post may have added a row. insert() goes in front
    // of the current row, or to 0 when there is none. The new row stays out of m_rows, and the
    // cursor stays put, until post().
    const int at = atEnd ? m_rows.rowCount() : qMax(recNo(), 0);
    m_edit.beginInsert(m_fields, at);
    // Set without setState(), so that controls hear of the new layout before the new state; the
    // visible row count already includes the insert by then.
    m_state = State::Insert;
    notifyLayout();
    if (!controlsDisabled()) {
        emit stateChanged(m_state);
        emitCurrentChanged(at);
    }
    fire(Event::AfterScroll);
}

void TSqlQuery::updateRecord() { m_hooks.flushEditors(); }

void TSqlQuery::checkBrowseMode()
{
    updateRecord();
    if (!editing())
        return;
    // An insert without changes is dropped here, whereas a direct call of post() keeps and writes
    // it.
    if (m_edit.modified())
        post();
    else
        cancel();
}

void TSqlQuery::post()
{
    checkActive();
    updateRecord();
    if (!editing())
        return;
    // The values are copied only after this hook, so its changes are included; an exception from
    // it leaves the edit open.
    fire(Event::BeforePost);
    const UpdateKind kind = m_state == State::Insert ? UpdateKind::Insert : UpdateKind::Modify;
    const bool changed = m_edit.modified() || kind == UpdateKind::Insert;
    QList<QVariant> row = m_edit.values();
    const QList<QVariant> old = m_edit.oldValues();
    if (kind == UpdateKind::Insert) {
        m_rows.insert(m_edit.insertAt(), row);
        m_cursor.setRow(m_edit.insertAt());
    } else {
        m_rows.set(recNo(), row);
    }
    // Fixed before the signals and the write, so the values read back go to the posted row even if
    // a listener moves the cursor.
    const int at = recNo();
    m_edit.setModified(false);
    setState(State::Browse);
    notifyLayout();
    // The row stays as posted when the server refuses it; written, it is what the server read back.
    if (m_applyOnPost && changed && applyUpdate(kind, row, old))
        m_rows.set(at, row);
    if (!controlsDisabled())
        emitCurrentChanged(recNo());
    // Also reached when the error handler took the server's refusal, but not when applyUpdate()
    // throws.
    fire(Event::AfterPost);
}

void TSqlQuery::cancel()
{
    if (!editing())
        return;
    const bool wasInsert = m_state == State::Insert;
    m_edit.setModified(false);
    setState(State::Browse);
    // A cancelled insert takes a visible row away, so the whole layout changes, and recNo() is
    // still the row that was current before it. A cancelled edit only needs its own row shown
    // again.
    if (wasInsert) {
        notifyLayout();
        if (!controlsDisabled())
            emitCurrentChanged(recNo());
    } else if (!controlsDisabled()) {
        emit rowChanged(recNo());
    }
    fire(Event::AfterCancel);
    if (wasInsert)
        fire(Event::AfterScroll);
}

void TSqlQuery::deleteRecord()
{
    checkActive();
    // A row being inserted is not yet in m_rows or on the server, so dropping the edit is all
    // there is to do.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_state == State::Edit)
        cancel();
    if (m_rows.isEmpty() || recNo() < 0)
        throw EAppError(tr("数据集 %1 中没有可删除的行").arg(objectName()));
    const int at = recNo();
    const QList<QVariant> old = m_rows.row(at);
    // The id is kept so that a failed delete can put the row back under it and bookmarks to the
    // row still fit.
    const quint64 id = m_rows.remove(at);
    m_cursor.rowRemoved(m_rows.rowCount());
    notifyLayout();
    if (m_applyOnPost) {
        try {
            QList<QVariant> none;
            // A refused delete is reported; the page re-reads what the server holds.
            applyUpdate(UpdateKind::Delete, none, old);
        } catch (...) {
            // Reached only for errors that applyUpdate() passes on; a refusal the handler took
            // leaves the row out of the buffer.
            m_rows.insert(at, old, id);
            m_cursor.moveTo(at);
            notifyLayout();
            throw;
        }
    }
    // Forced because the row number before and after is the same here, although another row now
    // stands there.
    currentMoved(recNo(), true);
    fire(Event::AfterDelete);
}

// --- writing

bool TSqlQuery::applyUpdate(UpdateKind kind, QList<QVariant> &row, const QList<QVariant> &old)
{
    // Only an EDatabaseError is offered to the handler; other exceptions pass straight through.
    // False means the handler took the error, and post() then keeps the row as the user left it.
    try {
        writeRow(kind, row, old);
        return true;
    } catch (const EDatabaseError &e) {
        if (!m_hooks.reportUpdateError(this, e, kind))
            throw;
        return false;
    }
}

void TSqlQuery::writeRow(UpdateKind kind, QList<QVariant> &row, const QList<QVariant> &old)
{
    m_updateTable.resolve(m_connection, m_fields); // read once; a table set after opening is read now
    if (!m_updateTable.canWrite())
        throw EDatabaseError(tr("数据集 %1 没有指定要写入的表和主键").arg(objectName()));
    startImplicitTransaction();
    if (kind == UpdateKind::Delete) {
        const TStatement s = m_updateTable.deleteRow(old);
        m_connection->run(s.sql, s.values);
        return;
    }
    // Taken from the new values, so a row whose key was just changed is read back under its new
    // key.
    QVariantList key = m_updateTable.keyOf(row);
    if (kind == UpdateKind::Modify) {
        // No statement means there is nothing to update: the row is not read back, and
        // applyUpdate() still returns true.
        const std::optional<TStatement> s = m_updateTable.updateRow(row, old);
        if (!s)
            return;
        m_connection->run(s->sql, s->values);
    } else {
        const TStatement s = m_updateTable.insertRow(row);
        // The query is kept for its lastInsertId(): with an empty key column and 42 given by the
        // server, the row is read back by key 42.
        const QSqlQuery query = m_connection->run(s.sql, s.values);
        // A key column left empty was filled by the server (auto-increment).
        for (QVariant &k : key)
            if (k.isNull())
                k = query.lastInsertId();
    }
    // Written rows are read back with the data set's own select, so computed and default values show.
    const TStatement s = m_updateTable.reread(m_sql, boundParams(), key);
    QSqlQuery query = m_connection->run(s.sql, s.values);
    // Only the first row is used, but reading goes on to the end so that a late error still shows
    // in lastError(). If no row comes back, for example because the select's own conditions now
    // exclude it, the posted values stay.
    bool first = true;
    while (query.next()) {
        if (!first)
            continue;
        first = false;
        const int columns = query.record().count();
        row.resize(columns);
        for (int c = 0; c < columns; ++c)
            row[c] = query.value(c);
    }
    if (query.lastError().isValid())
        throw EDatabaseError(query.lastError().text());
}

// --- bound controls

void TSqlQuery::disableControls() { ++m_disableCount; }

void TSqlQuery::enableControls()
{
    // Calls nest: after two disableControls() the first call here only lowers the count to 1, and
    // the second reaches 0 and reports. A call too many does nothing. What was held back is not
    // recorded, so controls are told to take over everything anew.
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    emit layoutReset();
    emit stateChanged(m_state);
    emitCurrentChanged(visibleCurrentRow());
}

// Uses the row's id, not its number, so the bookmark still fits after rows above it were inserted
// or deleted.
TSqlQuery::TBookmark TSqlQuery::bookmark() const { return m_rows.rowId(recNo()); }

bool TSqlQuery::gotoBookmark(TBookmark bookmark)
{
    // Tested before checkBrowseMode(), so a bookmark whose row is gone does not post or cancel a
    // pending edit.
    if (m_rows.rowOf(bookmark) < 0)
        return false;
    checkBrowseMode();
    // Posting a new row may have moved the rows: looked up again.
    const int row = m_rows.rowOf(bookmark);
    if (row < 0)
        return false;
    const int before = recNo();
    m_cursor.moveTo(row);
    currentMoved(before);
    return true;
}
