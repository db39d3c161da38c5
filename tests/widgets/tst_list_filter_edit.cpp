/*
 * Tests an edit that filters the entries of a list box by the text typed into it. Each test builds
 * its own Fixture, so no state passes from one to the next; it changes the edit's text, items,
 * match mode or bound list and then reads the outcome from the list box. Keys go to the edit,
 * never to the list, because the edit itself has to move the list's selection. Signal spies are
 * attached after the starting state is set up, so they count only what the step under test causes.
 */
#include "widgets/error_report.h"
#include "widgets/list_filter_edit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Reads the rows from top to bottom, so that a comparison checks order and duplicates as well as
// content.
QStringList texts(const QListWidget &list)
{
    QStringList result;
    for (int r = 0; r < list.count(); ++r)
        result << list.item(r)->text();
    return result;
}

// Types text the way a keyboard does; keyClicks cannot carry characters outside Latin-1.
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        // Characters below 128 go as real key clicks, so the edit sees their key code; the others
        // have no key and travel as the event's text only.
        if (c.unicode() < 128)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Sends one key press and answers whether the edit accepted it (an ignored key would reach the parent).
bool pressKey(QWidget *widget, int key)
{
    // Sent and not posted: the event can live on the stack, and its accepted flag is settled when
    // sendEvent returns.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    return press.isAccepted();
}

// An edit and its list box in one window, as the pages lay them out.
struct Fixture
{
    // The window has to be declared first, since the initializers of the edit and the list use it
    // as their parent. As their parent it also deletes them.
    QWidget window;
    TListFilterEdit *edit = new TListFilterEdit(&window);
    QListWidget *list = new QListWidget(&window);

    explicit Fixture(const QStringList &items = {})
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(list);
        edit->setItems(items);
        // Binding fills the list at once, so a test finds the entries in place right after
        // construction.
        edit->setFilteredListbox(list);
    }
};

} // namespace

class TestListFilterEdit : public QObject
{
    Q_OBJECT

private slots:
    // The error report as the program's start installs it.
    void initTestCase() { installErrorReport(); }
    void filtering_data();
    void filtering();
    void switchingMatchModeRefilters();
    void typedLettersUpperCased_data();
    void typedLettersUpperCased();
    void inputMethodCommitUpperCased_data();
    void inputMethodCommitUpperCased();
    void editingKeysActAsUsual();
    void navigationKeys_data();
    void navigationKeys();
    void navigationOnEmptyList();
    void selectionAcrossRefilter_data();
    void selectionAcrossRefilter();
    void selectionHandlerSeesFinalList();
    void rebindingLeavesFirstListAlone();
    void beginEndUpdateRefiltersOnce();
    void largeListRebuildsInOneStep();
};

void TestListFilterEdit::filtering_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("anywhere");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // The same filter has to tell the two modes apart: 23 starts none of these entries, yet lies
    // inside 2023A01, A230 and a231. In 2A3 the digits are split, so it matches in neither mode.
    const QStringList batches{u"2023A01"_s, u"A230"_s, u"2A3"_s, u"a231"_s};
    QTest::newRow("start, empty filter shows all") << batches << false << "" << batches;
    QTest::newRow("start, prefix") << batches << false << "A2" << QStringList{u"A230"_s, u"a231"_s};
    QTest::newRow("start, case ignored") << batches << false << "a2" << QStringList{u"A230"_s, u"a231"_s};
    QTest::newRow("start, inner text does not match") << batches << false << "23" << QStringList{};
    QTest::newRow("start, no match") << batches << false << "Z" << QStringList{};
    QTest::newRow("anywhere, empty filter shows all") << batches << true << "" << batches;
    QTest::newRow("anywhere, inner text") << batches << true << "23" << QStringList{u"2023A01"_s, u"A230"_s, u"a231"_s};
    QTest::newRow("anywhere, case ignored") << batches << true << "3a" << QStringList{u"2023A01"_s};
    QTest::newRow("anywhere, whole entry") << batches << true << "2a3" << QStringList{u"2A3"_s};
    QTest::newRow("duplicates kept in order")
        << QStringList{u"B1"_s, u"A1"_s, u"b1"_s, u"B1"_s} << false << "b" << QStringList{u"B1"_s, u"b1"_s, u"B1"_s};
    QTest::newRow("chinese text") << QStringList{u"红A"_s, u"蓝B"_s, u"红C"_s} << true << "红"
                                  << QStringList{u"红A"_s, u"红C"_s};
}

void TestListFilterEdit::filtering()
{
    QFETCH(QStringList, items);
    QFETCH(bool, anywhere);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);

    Fixture f(items);
    f.edit->setMatchAnywhere(anywhere);
    f.edit->setText(filter);

    QCOMPARE(texts(*f.list), expected);
    // Filtering narrows the list box only. The edit's own items stay complete and in order, or a
    // wider filter could not bring entries back.
    QCOMPARE(f.edit->items(), items);
}

void TestListFilterEdit::switchingMatchModeRefilters()
{
    Fixture f({u"2023A01"_s, u"A230"_s, u"2A3"_s});
    // No mode has been set yet, so the empty result also pins matching at the start as the
    // default.
    f.edit->setText(u"23"_s);
    QCOMPARE(texts(*f.list), QStringList{});

    // The text stays 23 throughout; the change of mode alone has to rebuild the list, in both
    // directions.
    f.edit->setMatchAnywhere(true);
    QCOMPARE(texts(*f.list), (QStringList{u"2023A01"_s, u"A230"_s}));

    f.edit->setMatchAnywhere(false);
    QCOMPARE(texts(*f.list), QStringList{});
}

void TestListFilterEdit::typedLettersUpperCased_data()
{
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("letters") << true << "ab"
                             << "AB";
    QTest::newRow("letters, digits and signs") << true << "a1-b/"
                                               << "A1-B/";
    QTest::newRow("already upper") << true << "AB"
                                   << "AB";
    QTest::newRow("chinese stays") << true << "红a蓝"
                                   << "红A蓝";
    QTest::newRow("option off") << false << "ab红"
                                << "ab红";
}

void TestListFilterEdit::typedLettersUpperCased()
{
    QFETCH(bool, upperCase);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    // X starts with none of the typed texts, so a list left unfiltered fails the loop below. The
    // lower-case ab2 checks that an upper-cased AB still finds it.
    Fixture f({u"AB1"_s, u"ab2"_s, u"红A蓝"_s, u"X"_s});
    f.edit->setUpperCaseInput(upperCase);
    typeText(f.edit, typed);

    QCOMPARE(f.edit->text(), expected);
    // The list follows what was typed.
    for (const QString &shown : texts(*f.list))
        QVERIFY2(shown.startsWith(expected, Qt::CaseInsensitive), qPrintable(shown));
}

void TestListFilterEdit::inputMethodCommitUpperCased_data()
{
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("expected");

    QTest::newRow("latin") << true << "ab"
                           << "AB";
    QTest::newRow("chinese") << true << "红色"
                             << "红色";
    QTest::newRow("mixed") << true << "a红"
                           << "A红";
    QTest::newRow("option off") << false << "ab"
                                << "ab";
}

void TestListFilterEdit::inputMethodCommitUpperCased()
{
    QFETCH(bool, upperCase);
    QFETCH(QString, commit);
    QFETCH(QString, expected);

    Fixture f;
    f.edit->setUpperCaseInput(upperCase);
    // An input method delivers finished text in an event of its own and not as key presses, so
    // this takes another way into the edit than typeText. The preedit text is empty; only the
    // commit string carries characters.
    QInputMethodEvent event(QString(), {});
    event.setCommitString(commit);
    QApplication::sendEvent(f.edit, &event);

    QCOMPARE(f.edit->text(), expected);
}

void TestListFilterEdit::editingKeysActAsUsual()
{
    Fixture f({u"A"_s});
    // Upper-casing is on without being asked for, so this gives ABC. Left puts the cursor before
    // C, and Backspace takes the B, which leaves AC.
    QTest::keyClicks(f.edit, u"abc"_s);
    QTest::keyClick(f.edit, Qt::Key_Left);
    QTest::keyClick(f.edit, Qt::Key_Backspace);
    QCOMPARE(f.edit->text(), u"AC"_s);

    QTest::keyClick(f.edit, Qt::Key_Home);
    QTest::keyClick(f.edit, 'x');
    QCOMPARE(f.edit->text(), u"XAC"_s);

    // Select-all is matched by key and modifiers, so it survives the upper-casing of the key text.
    QTest::keyClick(f.edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.edit, 'z');
    QCOMPARE(f.edit->text(), u"Z"_s);

    // Text set by the program is not input and stays as given.
    f.edit->setText(u"ab"_s);
    QCOMPARE(f.edit->text(), u"ab"_s);
}

void TestListFilterEdit::navigationKeys_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("expected");

    // With no current row, Down and Up both land on row 0.
    QTest::newRow("down from no selection") << -1 << int(Qt::Key_Down) << 1 << 0;
    QTest::newRow("down") << 3 << int(Qt::Key_Down) << 2 << 5;
    QTest::newRow("down clamps at the end") << 98 << int(Qt::Key_Down) << 3 << 99;
    QTest::newRow("up") << 5 << int(Qt::Key_Up) << 2 << 3;
    QTest::newRow("up clamps at the start") << 1 << int(Qt::Key_Up) << 3 << 0;
    QTest::newRow("up from no selection") << -1 << int(Qt::Key_Up) << 1 << 0;
    QTest::newRow("page down") << 0 << int(Qt::Key_PageDown) << 1 << 10;
    // A page is ten rows, so two pages from row 7 end at 7 + 20 = 27. From 95 one page would reach
    // 105 and stops at 99, the last of the 100 rows.
    QTest::newRow("page down twice") << 7 << int(Qt::Key_PageDown) << 2 << 27;
    QTest::newRow("page down clamps") << 95 << int(Qt::Key_PageDown) << 1 << 99;
    QTest::newRow("page up") << 50 << int(Qt::Key_PageUp) << 1 << 40;
    QTest::newRow("page up clamps") << 4 << int(Qt::Key_PageUp) << 1 << 0;
}

void TestListFilterEdit::navigationKeys()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(int, expected);

    QStringList items;
    // The entries run from C000 to C099, so the filter C set below keeps all of them and row
    // numbers equal entry numbers.
    for (int i = 0; i < 100; ++i)
        items << u"C%1"_s.arg(i, 3, 10, QLatin1Char('0'));
    Fixture f(items);
    // A page of exactly ten rows.
    f.list->setUniformItemSizes(true);
    f.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Ten rows plus the frame above and below. Uniform sizes let row 0 stand for every row, and a
    // horizontal scroll bar, which would take height from the rows, is switched off. The height is
    // fixed so that the layout cannot stretch the page.
    f.list->setFixedHeight(10 * f.list->sizeHintForRow(0) + 2 * f.list->frameWidth());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.edit->setFocus();
    f.edit->setText(u"C"_s);
    if (startRow >= 0)
        f.list->setCurrentRow(startRow);

    for (int i = 0; i < presses; ++i)
        QVERIFY(pressKey(f.edit, key));

    QCOMPARE(f.list->currentRow(), expected);
    // Moving must select the row as well as make it current, with no earlier row left selected.
    QCOMPARE(f.list->selectedItems(), QList<QListWidgetItem *>{f.list->item(expected)});
    QCOMPARE(f.edit->text(), u"C"_s);
    QCOMPARE(f.list->count(), 100);
    QVERIFY(f.edit->hasFocus());
}

void TestListFilterEdit::navigationOnEmptyList()
{
    Fixture f({u"A1"_s});
    f.edit->setText(u"Z"_s);
    QCOMPARE(f.list->count(), 0);
    QSignalSpy changed(f.list, &QListWidget::itemSelectionChanged);

    // The keys are accepted even with nothing to move to, so they do not travel on to the parent
    // window.
    QVERIFY(pressKey(f.edit, Qt::Key_Down));
    QVERIFY(pressKey(f.edit, Qt::Key_PageUp));

    QCOMPARE(f.list->currentRow(), -1);
    QCOMPARE(changed.count(), 0);
}

void TestListFilterEdit::selectionAcrossRefilter_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selectRow");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<int>("expectedSignals");

    const QStringList items{u"A1"_s, u"A2"_s, u"B1"_s, u"B2"_s, u"AB"_s};
    QTest::newRow("kept in place") << items << 1 << "A" << 1 << 0;
    // B2 moves from row 3 to row 1, yet no signal is expected: the selected entry is the same,
    // only its position differs.
    QTest::newRow("kept, moved up") << items << 3 << "B" << 1 << 0;
    QTest::newRow("filtered away") << items << 1 << "B" << -1 << 1;
    QTest::newRow("everything filtered away") << items << 0 << "Z" << -1 << 1;
    QTest::newRow("no selection stays none") << items << -1 << "A" << -1 << 0;
    // Both entries read X1, so a search by text alone would restore row 0. The second one was
    // selected and has to end at row 1, after Y is gone.
    QTest::newRow("duplicate keeps its occurrence") << QStringList{u"X1"_s, u"Y"_s, u"X1"_s} << 2 << "X" << 1 << 0;
}

void TestListFilterEdit::selectionAcrossRefilter()
{
    QFETCH(QStringList, items);
    QFETCH(int, selectRow);
    QFETCH(QString, filter);
    QFETCH(int, expectedRow);
    QFETCH(int, expectedSignals);

    Fixture f(items);
    if (selectRow >= 0)
        f.list->setCurrentRow(selectRow);
    // Taken from the items before filtering, because afterwards the same row number may belong to
    // another entry.
    const QString selectedText = selectRow >= 0 ? items.at(selectRow) : QString();
    QSignalSpy selectionChanged(f.list, &QListWidget::itemSelectionChanged);
    QSignalSpy rowChanged(f.list, &QListWidget::currentRowChanged);

    f.edit->setText(filter);

    QCOMPARE(f.list->currentRow(), expectedRow);
    if (expectedRow >= 0) {
        QCOMPARE(f.list->currentItem()->text(), selectedText);
        QCOMPARE(f.list->selectedItems(), QList<QListWidgetItem *>{f.list->currentItem()});
    } else {
        QVERIFY(f.list->selectedItems().isEmpty());
    }
    QCOMPARE(selectionChanged.count(), expectedSignals);
    QCOMPARE(rowChanged.count(), expectedSignals);
    // The one report of a lost selection has to name row -1, not some row passed through during
    // the rebuild.
    if (expectedSignals > 0)
        QCOMPARE(rowChanged.first().first().toInt(), -1);
}

void TestListFilterEdit::selectionHandlerSeesFinalList()
{
    Fixture f({u"A1"_s, u"A2"_s, u"B1"_s});
    f.list->setCurrentRow(0);
    // No count can be -1, so a handler that never ran fails the comparisons below.
    int countSeen = -1;
    int selectedSeen = -1;
    connect(f.list, &QListWidget::itemSelectionChanged, f.list, [&] {
        countSeen = f.list->count();
        selectedSeen = int(f.list->selectedItems().size());
    });

    f.edit->setText(u"B"_s);

    // The handler has to run after the rebuild: it sees B1 alone, with nothing selected, and
    // neither an empty nor a half-filled list.
    QCOMPARE(countSeen, 1);
    QCOMPARE(selectedSeen, 0);

    // A handler that picks another entry in reaction keeps its choice.
    f.edit->clear();
    f.list->setCurrentRow(0);
    connect(f.list, &QListWidget::itemSelectionChanged, f.list, [&] {
        // setCurrentRow raises this signal again from within the handler; the check for an empty
        // selection ends that recursion.
        if (f.list->selectedItems().isEmpty() && f.list->count() > 0)
            f.list->setCurrentRow(0);
    });
    QSignalSpy rowChanged(f.list, &QListWidget::currentRowChanged);
    f.edit->setText(u"A2"_s);

    QCOMPARE(f.list->currentRow(), 0);
    QCOMPARE(f.list->currentItem()->text(), u"A2"_s);
    QVERIFY(!rowChanged.isEmpty());
    // A report of -1 may come before the handler's choice but not after it, or listeners would
    // believe that nothing is selected.
    QCOMPARE(rowChanged.last().first().toInt(), 0);
}

void TestListFilterEdit::rebindingLeavesFirstListAlone()
{
    Fixture f({u"A1"_s, u"A2"_s, u"B1"_s});
    auto *second = new QListWidget(&f.window);
    f.edit->setText(u"A"_s);
    f.list->setCurrentRow(1);

    f.edit->setFilteredListbox(second);
    QCOMPARE(f.edit->filteredListbox(), second);
    // The new list takes over the filter already typed, without waiting for the next change of
    // text.
    QCOMPARE(texts(*second), (QStringList{u"A1"_s, u"A2"_s}));

    QSignalSpy firstChanged(f.list, &QListWidget::itemSelectionChanged);
    f.edit->setText(u"B"_s);
    f.edit->setItems({u"B2"_s, u"C1"_s});
    QCOMPARE(texts(*second), QStringList{u"B2"_s});
    // The first list keeps the entries and the selection it had when it was unbound; later changes
    // of text or items must not reach it.
    QCOMPARE(texts(*f.list), (QStringList{u"A1"_s, u"A2"_s}));
    QCOMPARE(f.list->currentRow(), 1);
    QCOMPARE(firstChanged.count(), 0);

    f.edit->setFilteredListbox(nullptr);
    f.edit->setText(u""_s);
    // With no list bound, clearing the filter changes nothing on screen: C1 appears only when the
    // list is bound again.
    QCOMPARE(texts(*second), QStringList{u"B2"_s});

    // A bound list box that is destroyed unbinds itself.
    f.edit->setFilteredListbox(second);
    QCOMPARE(texts(*second), (QStringList{u"B2"_s, u"C1"_s}));
    // Deleting a child also takes it out of its parent, so the window does not delete it a second
    // time.
    delete second;
    QCOMPARE(f.edit->filteredListbox(), nullptr);
    f.edit->setText(u"C"_s);
    QCOMPARE(texts(*f.list), (QStringList{u"A1"_s, u"A2"_s}));
}

void TestListFilterEdit::beginEndUpdateRefiltersOnce()
{
    Fixture f({u"OLD"_s});
    QSignalSpy resets(f.list->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(f.list->model(), &QAbstractItemModel::rowsInserted);

    f.edit->beginUpdate();
    f.edit->setItems({u"A1"_s, u"B1"_s});
    // An append through items() changes the edit's own entries, and A2 shows up with the refilter
    // at the end of the update.
    f.edit->items().append(u"A2"_s);
    f.edit->setText(u"A"_s);
    f.edit->beginUpdate();
    // Updates nest: this closes the inner one only, so the list still has to show OLD.
    f.edit->endUpdate();
    QVERIFY(f.edit->isUpdating());
    QCOMPARE(texts(*f.list), QStringList{u"OLD"_s});
    QCOMPARE(resets.count() + inserts.count(), 0);

    f.edit->endUpdate();
    QVERIFY(!f.edit->isUpdating());
    QCOMPARE(texts(*f.list), (QStringList{u"A1"_s, u"A2"_s}));
    // Four changes end in one rebuild: a single reset empties the list and a single insertion adds
    // A1 and A2 together.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 1);
}

void TestListFilterEdit::largeListRebuildsInOneStep()
{
    QStringList items;
    for (int i = 0; i < 5000; ++i)
        items << u"B%1"_s.arg(i, 4, 10, QLatin1Char('0'));
    Fixture f(items);
    f.list->setCurrentRow(1234);
    QSignalSpy selectionChanged(f.list, &QListWidget::itemSelectionChanged);
    QSignalSpy inserts(f.list->model(), &QAbstractItemModel::rowsInserted);

    f.edit->setText(u"B12"_s);
    // B1200 to B1299 remain, 100 entries, so the selected B1234 moves to row 34. One insertion for
    // all of them shows that rows are not added singly.
    QCOMPARE(f.list->count(), 100);
    QCOMPARE(f.list->currentItem()->text(), u"B1234"_s);
    QCOMPARE(f.list->currentRow(), 34);
    QCOMPARE(inserts.count(), 1);
    QCOMPARE(selectionChanged.count(), 0);

    f.edit->setText(u"B2"_s);
    QCOMPARE(f.list->count(), 1000);
    QCOMPARE(inserts.count(), 2);
    // B1234 does not start with B2, so the selection is lost and reported once.
    QCOMPARE(selectionChanged.count(), 1);

    f.edit->clear();
    QCOMPARE(f.list->count(), 5000);
    QCOMPARE(inserts.count(), 3);
    // Showing every entry again brings B1234 back but does not select it anew, so the count stays
    // at one.
    QCOMPARE(selectionChanged.count(), 1);
}

QTEST_MAIN(TestListFilterEdit)
#include "tst_list_filter_edit.moc"
