#pragma once

#include "database/dataset_hooks.h"
#include "database/db_error.h"
#include "database/edit_buffer.h"
#include "database/master_link.h"
#include "database/row_buffer.h"
#include "database/row_cursor.h"
#include "database/sql_connection.h"
#include "database/sql_transaction.h"
#include "database/update_table.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <functional>

// A buffered SQL data set: all rows of its select are fetched when it opens; the current row can be
// edited, inserted or deleted, and with "apply updates on post" every posted row and every deletion
// is written to the server at once by statements derived from the select (single table, rows
// identified by the table's primary key). Bound controls (grids, detail data sets) follow its current
// row unless they are suspended with disableControls().
//
// The parts: the rows (TRowBuffer, column by column) and where it stands among them (TRowCursor),
// the row being edited (TEditBuffer), the table written with its key and the statements that write
// it (TUpdateTable), its master and its details (TMasterLink), and whoever listens (TDataSetHooks).
// This class runs them: opening, moving, editing and posting, and telling bound controls.
class TSqlQuery : public QObject
{
    Q_OBJECT

public:
    enum class State { Inactive, Browse, Edit, Insert };
    using UpdateKind = TUpdateKind;
    enum LocateOption { NoLocateOptions = 0, CaseInsensitive = 1, PartialKey = 2 };
    Q_DECLARE_FLAGS(LocateOptions, LocateOption)
    using TBookmark = quint64;

    explicit TSqlQuery(QObject *parent = nullptr);
    ~TSqlQuery() override;

    // --- set-up
    void setConnection(TSqlConnection *connection) { m_connection = connection; }
    TSqlConnection *connection() const { return m_connection; }
    void setTransaction(TSqlTransaction *transaction) { m_transaction = transaction; }
    TSqlTransaction *transaction() const { return m_transaction; }

    void setSQL(const QString &sql) { m_sql = sql; }
    void setSQL(const QStringList &lines) { m_sql = lines.join(QLatin1Char('\n')); }
    QString sql() const { return m_sql; }

    // Parameters are set by name (text, integer, boolean, or a null value of a type for NULL).
    void setParam(const QString &name, const QVariant &value) { m_params.insert(name, value); }
    QVariant param(const QString &name) const { return m_params.value(name); }
    void clearParams() { m_params.clear(); }

    // Write each posted row and each deletion at once.
    void setApplyUpdatesOnPost(bool on) { m_applyOnPost = on; }
    bool applyUpdatesOnPost() const { return m_applyOnPost; }
    // The table the write statements use, and the field that identifies a row (empty: the key as the
    // server reports it, the primary key or else a unique key over columns that cannot be NULL).
    // Without a table the data set writes nothing: a post or delete is refused.
    void setUpdateTable(const QString &table, const QString &keyField = {}) { m_updateTable.setTable(table, keyField); }
    // The fields that identify a row of the update table; read from the server when the data set
    // opens (empty without a table or a usable key).
    QStringList keyFields() const { return m_updateTable.keyFields(); }
    // The most characters the field's column of the update table holds, as the server reports it
    // when the data set opens; 0 when that is not known (no table, not a text column).
    int fieldMaxChars(const QString &field) const { return m_updateTable.maxChars(field); }

    // Detail data set: the parameters named like fields of the master take the master's current
    // values, and the data set runs again whenever the master's current row changes.
    void setMasterSource(TSqlQuery *master) { m_masterLink.setMaster(master); }
    // Runs a detail data set again for the master's current row (the table may have changed).
    void rerunForMaster() { m_masterLink.rerun(); }

    // Captions of fields for bound controls and messages (default: the field name).
    void setFieldLabel(const QString &field, const QString &label) { m_labels.insert(field, label); }
    QString fieldLabel(const QString &field) const { return m_labels.value(field, field); }

    // --- life
    virtual void open();
    virtual void close();
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    // Runs the select again, dropping changes that were not written; keeps the current row when it
    // is still there.
    void refresh();
    // Runs a statement that returns no rows.
    virtual void execSQL();
    int rowsAffected() const { return m_rowsAffected; }

    // --- navigation
    int recordCount() const { return m_rows.rowCount(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    int recNo() const { return m_cursor.row(); } // 0-based; -1 when there is no current row
    bool eof() const { return m_cursor.eof(); }
    bool bof() const { return m_cursor.bof(); }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);
    bool locate(const QString &field, const QVariant &value, LocateOptions options = NoLocateOptions);

    // --- fields of the current row (the edit buffer while editing)
    const QSqlRecord &fields() const { return m_fields; }
    QStringList fieldNames() const;
    int fieldIndex(const QString &field) const { return m_fields.indexOf(field); }
    QVariant fieldValue(const QString &field) const;
    // A value of a buffered row as it was read or posted; the way to walk the rows without moving
    // the current row (for (row = 0; row < recordCount(); ++row)).
    QVariant value(int row, int column) const;
    // Stores a value in the edit buffer, converted to the field's type; throws EAppError naming the
    // field when the value does not fit (text in a number field, a number out of its range).
    void setFieldValue(const QString &field, const QVariant &value);
    // The field's value before the current edit (null for a row being inserted).
    QVariant oldFieldValue(const QString &field) const;
    bool modified() const { return m_edit.modified(); }

    // --- editing
    void edit();
    void append();
    void insert();
    void post();
    void cancel();
    void deleteRecord();
    // Posts a pending edit that changed something, cancels one that did not.
    void checkBrowseMode();
    // Lets bound controls hand over what the user typed but has not confirmed yet (an open cell
    // editor), so the state and values are complete before anybody judges them. post() and
    // checkBrowseMode() do it themselves.
    void updateRecord();
    // A bound control's hand-over; removed when owner is destroyed.
    void addEditorFlush(QObject *owner, std::function<void()> flush)
    {
        m_hooks.addEditorFlush(owner, std::move(flush));
    }

    // --- bound controls
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }
    TBookmark bookmark() const;
    bool gotoBookmark(TBookmark bookmark);

    // Row count as bound controls see it: includes a row being inserted.
    int visibleRowCount() const { return m_rows.rowCount() + (m_state == State::Insert ? 1 : 0); }
    int visibleCurrentRow() const;
    QVariant visibleValue(int row, int column) const;

    // --- events
    using Event = TDataSetEvent;
    using THook = TDataSetHooks::THook;
    using TUpdateErrorHook = TDataSetHooks::TUpdateErrorHook;
    // The data set's events are plain calls, in the order the hooks were added, for as long as
    // owner lives. An error a hook throws goes on to whoever made the data set act: no exception
    // ever crosses Qt's signal emission. BeforePost runs while a handler may still change fields.
    void addHook(Event event, QObject *owner, THook hook) { m_hooks.add(event, owner, std::move(hook)); }
    // A write the server refused goes to this handler; without one the error is thrown instead.
    void setUpdateErrorHandler(QObject *owner, TUpdateErrorHook handler)
    {
        m_hooks.setUpdateErrorHandler(owner, std::move(handler));
    }

signals:
    // For bound controls; not emitted while controls are disabled.
    void layoutReset();
    void rowChanged(int visibleRow);
    void currentChanged(int visibleRow);
    void stateChanged(TSqlQuery::State state);

protected:
    // Starts the query's transaction when it is idle, before a statement runs on it.
    virtual void startImplicitTransaction();

private:
    // Both sides of a master/detail pair live there: it reads a detail's parameters and runs it again.
    friend class TMasterLink;

    void checkActive() const;
    void checkField(int index, const QString &field) const;
    bool editing() const { return m_state == State::Edit || m_state == State::Insert; }
    void beginInsert(bool atEnd);
    // Runs the select (or another one) and reads every row.
    TRowBuffer fetchRows(const QString &sql, const QVariantMap &params);
    QVariantMap boundParams() { return m_masterLink.params(m_sql, m_params); }
    // Leaves a pending edit as checkBrowseMode() does, lets move place the cursor, then tells whoever
    // follows the current row when it changed.
    template <typename Move> void browseTo(Move move);
    // Tells the bound controls and the hooks that the current row changed (from the row before).
    void currentMoved(int before, bool force = false);
    void setState(State state);
    void notifyLayout();
    bool applyUpdate(UpdateKind kind, QList<QVariant> &row, const QList<QVariant> &old);
    void writeRow(UpdateKind kind, QList<QVariant> &row, const QList<QVariant> &old);
    void emitCurrentChanged(int visibleRow);
    void fire(Event event) { m_hooks.fire(event, this); }

    QPointer<TSqlConnection> m_connection;
    QPointer<TSqlTransaction> m_transaction;
    QString m_sql;
    QVariantMap m_params;
    QHash<QString, QString> m_labels;
    bool m_applyOnPost = false;
    TUpdateTable m_updateTable;
    TMasterLink m_masterLink{this};

    State m_state = State::Inactive;
    QSqlRecord m_fields;
    TRowBuffer m_rows;
    TRowCursor m_cursor;
    TEditBuffer m_edit;
    int m_rowsAffected = -1;
    int m_disableCount = 0;
    TDataSetHooks m_hooks;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TSqlQuery::LocateOptions)
