/*
 * Runs callbacks that are each tied to an owner through a QPointer, so one whose owner is gone is
 * skipped and later dropped. Firing and flushing both purge dead entries first, then walk a copy
 * of the list. The update-error handler is a single slot: setting it again replaces the previous
 * one.
 */
#include "database/dataset_hooks.h"

#include <QScopeGuard>

void TDataSetHooks::add(TDataSetEvent event, QObject *owner, THook hook)
{
    m_hooks.append({event, owner, std::move(hook)});
}

void TDataSetHooks::fire(TDataSetEvent event, TSqlQuery *dataSet)
{
    m_hooks.removeIf([](const Hook &h) { return h.owner.isNull(); });
    const QList<Hook> hooks = m_hooks; // a hook may add or drop hooks
    for (const Hook &h : hooks)
        if (h.event == event && h.owner)
            h.call(dataSet);
}

void TDataSetHooks::setUpdateErrorHandler(QObject *owner, TUpdateErrorHook handler)
{
    m_updateErrorOwner = owner;
    m_updateError = std::move(handler);
}

bool TDataSetHooks::reportUpdateError(TSqlQuery *dataSet, const EDatabaseError &error, TUpdateKind kind) const
{
    if (!m_updateError || !m_updateErrorOwner)
        return false;
    m_updateError(dataSet, error, kind);
    return true;
}

void TDataSetHooks::addEditorFlush(QObject *owner, std::function<void()> flush)
{
    m_editorFlushes.append({owner, std::move(flush)});
}

void TDataSetHooks::flushEditors()
{
    if (m_flushing)
        return;
    m_flushing = true;
    // Clears the flag even when a flush throws; otherwise every later call would return at once.
    const auto done = qScopeGuard([this] { m_flushing = false; });
    m_editorFlushes.removeIf([](const EditorFlush &f) { return f.owner.isNull(); });
    const QList<EditorFlush> flushes = m_editorFlushes;
    for (const EditorFlush &f : flushes)
        if (f.owner)
            f.flush();
}
