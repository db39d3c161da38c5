/*
 * Checks the hook list of a data set on its own, without a database. Each test builds its own
 * TDataSetHooks, registers lambdas that count or record, fires events and compares. Plain QObjects
 * act as owners; those held in a unique_ptr are destroyed halfway to show that their hooks go with
 * them.
 */
#include "database/dataset_hooks.h"

#include <QTest>

#include <memory>

// Who hears from a data set: hooks in the order they were added and only for their event, gone with
// their owner; an error a hook throws reaches the caller; the refused-write handler; editors' hand-over.
class TestDataSetHooks : public QObject
{
    Q_OBJECT

private slots:
    void hooksRunInOrderWhileTheirOwnerLives();
    void hookAddedByAHookRunsNextTime();
    void errorOfAHookReachesTheCaller();
    void updateErrorHandler();
    void editorsHandOverOnce();
};

namespace {
// The hooks here ignore the data set they are handed, so a null pointer is enough.
TSqlQuery *const NoDataSet = nullptr;
}

void TestDataSetHooks::hooksRunInOrderWhileTheirOwnerLives()
{
    TDataSetHooks hooks;
    QStringList calls;
    QObject first;
    // Held by pointer so that it can be destroyed while `first` and the hook list live on.
    auto second = std::make_unique<QObject>();
    hooks.add(TDataSetEvent::AfterPost, &first, [&](TSqlQuery *) { calls << QStringLiteral("first"); });
    hooks.add(TDataSetEvent::AfterPost, second.get(), [&](TSqlQuery *) { calls << QStringLiteral("second"); });
    hooks.add(TDataSetEvent::AfterOpen, &first, [&](TSqlQuery *) { calls << QStringLiteral("open"); });
    hooks.fire(TDataSetEvent::AfterPost, NoDataSet);
    QCOMPARE(calls, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    second.reset();
    calls.clear();
    hooks.fire(TDataSetEvent::AfterPost, NoDataSet);
    QCOMPARE(calls, QStringList{QStringLiteral("first")});
    calls.clear();
    // Nothing was added for this event, so firing it does nothing.
    hooks.fire(TDataSetEvent::AfterDelete, NoDataSet);
    QVERIFY(calls.isEmpty());
}

void TestDataSetHooks::hookAddedByAHookRunsNextTime()
{
    TDataSetHooks hooks;
    QObject owner;
    int added = 0;
    // The first fire only adds an inner hook, so the counter stays 0. The second runs the outer
    // hook, which adds another one, and the inner hook from the first round: the counter is 1, not
    // 2.
    hooks.add(TDataSetEvent::AfterScroll, &owner,
              [&](TSqlQuery *) { hooks.add(TDataSetEvent::AfterScroll, &owner, [&](TSqlQuery *) { ++added; }); });
    hooks.fire(TDataSetEvent::AfterScroll, NoDataSet);
    QCOMPARE(added, 0);
    hooks.fire(TDataSetEvent::AfterScroll, NoDataSet);
    QCOMPARE(added, 1);
}

void TestDataSetHooks::errorOfAHookReachesTheCaller()
{
    TDataSetHooks hooks;
    QObject owner;
    bool later = false;
    hooks.add(TDataSetEvent::BeforePost, &owner, [](TSqlQuery *) { throw EAppError(QStringLiteral("拒绝")); });
    hooks.add(TDataSetEvent::BeforePost, &owner, [&](TSqlQuery *) { later = true; });
    QVERIFY_THROWS_EXCEPTION(EAppError, hooks.fire(TDataSetEvent::BeforePost, NoDataSet));
    // The error also ends the round: hooks added after the throwing one are not called.
    QVERIFY(!later);
}

void TestDataSetHooks::updateErrorHandler()
{
    TDataSetHooks hooks;
    const EDatabaseError error(QStringLiteral("Duplicate entry"), 1062);
    // False means that nobody took the error.
    QVERIFY(!hooks.reportUpdateError(NoDataSet, error, TUpdateKind::Insert));

    auto owner = std::make_unique<QObject>();
    // Both start with values other than the expected ones, so the comparisons prove that the
    // handler was called with the right arguments.
    int code = 0;
    TUpdateKind kind = TUpdateKind::Modify;
    hooks.setUpdateErrorHandler(owner.get(), [&](TSqlQuery *, const EDatabaseError &e, TUpdateKind k) {
        code = e.errorCode();
        kind = k;
    });
    QVERIFY(hooks.reportUpdateError(NoDataSet, error, TUpdateKind::Insert));
    QCOMPARE(code, 1062);
    QCOMPARE(kind, TUpdateKind::Insert);
    owner.reset();
    QVERIFY(!hooks.reportUpdateError(NoDataSet, error, TUpdateKind::Delete)); // gone: the caller throws
}

void TestDataSetHooks::editorsHandOverOnce()
{
    TDataSetHooks hooks;
    QObject grid;
    auto edit = std::make_unique<QObject>();
    int gridFlushes = 0;
    int editFlushes = 0;
    // A hand-over that makes the data set ask again (posting asks every editor) is not repeated.
    hooks.addEditorFlush(&grid, [&] {
        ++gridFlushes;
        hooks.flushEditors();
    });
    hooks.addEditorFlush(edit.get(), [&] { ++editFlushes; });
    hooks.flushEditors();
    QCOMPARE(gridFlushes, 1);
    QCOMPARE(editFlushes, 1);
    edit.reset();
    // The block on repeats ends with the round, so the grid is asked a second time. The destroyed
    // editor's counter stays at 1.
    hooks.flushEditors();
    QCOMPARE(gridFlushes, 2);
    QCOMPARE(editFlushes, 1);
}

QTEST_APPLESS_MAIN(TestDataSetHooks)
#include "tst_dataset_hooks.moc"
