#pragma once

#include "database/db_error.h"
#include "database/update_table.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class TSqlQuery;

// The events of a data set that code can hook into.
enum class TDataSetEvent {
    AfterOpen,
    BeforeClose,
    BeforePost,
    AfterPost,
    AfterCancel,
    AfterDelete,
    AfterScroll,
    AfterRefresh
};

// Whoever wants to hear from a data set: hooks on its events, the handler of a write the server
// refused, and the bound editors that hand over what the user typed but has not confirmed. Each
// stays for as long as its owner lives. They are plain calls in the order they were added, so an
// error a hook throws goes on to whoever made the data set act; none crosses a signal.
class TDataSetHooks
{
public:
    using THook = std::function<void(TSqlQuery *)>;
    using TUpdateErrorHook = std::function<void(TSqlQuery *, const EDatabaseError &, TUpdateKind)>;

    void add(TDataSetEvent event, QObject *owner, THook hook);
    void fire(TDataSetEvent event, TSqlQuery *dataSet);

    void setUpdateErrorHandler(QObject *owner, TUpdateErrorHook handler);
    // Hands a refused write to the handler; false when there is none, and the caller throws.
    bool reportUpdateError(TSqlQuery *dataSet, const EDatabaseError &error, TUpdateKind kind) const;

    void addEditorFlush(QObject *owner, std::function<void()> flush);
    // Every editor hands over once; an editor whose hand-over makes the data set ask again is not
    // asked a second time meanwhile.
    void flushEditors();

private:
    struct Hook
    {
        TDataSetEvent event;
        QPointer<QObject> owner;
        THook call;
    };
    struct EditorFlush
    {
        QPointer<QObject> owner;
        std::function<void()> flush;
    };
    QList<Hook> m_hooks;
    QPointer<QObject> m_updateErrorOwner;
    TUpdateErrorHook m_updateError;
    QList<EditorFlush> m_editorFlushes;
    bool m_flushing = false;
};
