// The batch selector against the test ERP: its list of every batch number, the filter, the three
// arrow buttons and the answer of editCyNoList.
#include "ui_dlg_cy_no_selector.h"

#include "tests/rewound/rewound_fixtures.h"
#include "tests/widgets/program_services.h"

#include "rewound/dlg_cy_no_selector.h"

#include "base/app_settings.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RewoundFixtures;

namespace {

// Keeps the display order, so a comparison with an expected list checks the sorting as well as the
// content.
QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result << list->item(row)->text();
    return result;
}

// Goes by the selection and not by the current item, because a list can have a current row that is
// not highlighted. Gives a null string when nothing is highlighted, which compares equal to an
// empty one.
QString highlightedText(const QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

// One step in the dialog: "+X" chooses X, "-X" removes X, "<<" empties the selection, ">" presses
// ">" with nothing highlighted on the left.
void runSteps(TdlgCyNoSelector *d, const QStringList &steps)
{
    // The whole-word steps are tested before the prefixes. A step that fits none of the four forms
    // is passed over silently, so a misspelt one shows up as an unexpected answer and not as an
    // error here.
    for (const QString &step : steps) {
        if (step == QLatin1String("<<")) {
            QTest::mouseClick(d->ui()->sbtUnselectAll, Qt::LeftButton);
        } else if (step == QLatin1String(">")) {
            // Both calls are needed: the first drops the highlight, the second also takes away the
            // current item, so that neither can supply a batch number to the button.
            d->ui()->lbxAllCyNo->clearSelection();
            d->ui()->lbxAllCyNo->setCurrentRow(-1);
            QTest::mouseClick(d->ui()->sbtSelect, Qt::LeftButton);
        } else if (step.startsWith(QLatin1Char('+'))) {
            choose(d, step.mid(1));
        } else if (step.startsWith(QLatin1Char('-'))) {
            unchoose(d, step.mid(1));
        }
    }
}

} // namespace

// Each test builds a SelectorScript first and then calls editCyNoList, which blocks until the
// script has closed the dialog. What the action saw is copied into locals and compared afterwards.
// The sheets from initTestCase are shared by the tests, so the expectations allow for other sheets
// being in the list.
class TestCyNoSelector : public QObject
{
    Q_OBJECT

    std::unique_ptr<Scratch> m_erp;

private slots:
    void initTestCase()
    {
        m_erp = std::make_unique<Scratch>();
        // The first three serve the filter: "23" occurs in 2023A01 and A230, but not in 2A3, where
        // the two digits are apart. The last three serve choosing and sorting, one of them in
        // lower case to show that case does not decide the order.
        for (const QString &batch : {QStringLiteral("2023A01"), QStringLiteral("A230"), QStringLiteral("2A3"),
                                     QStringLiteral("TKRW-A1"), QStringLiteral("TKRW-B2"), QStringLiteral("tkrw-a2")})
            m_erp->addSheet(batch, QStringLiteral("40D+20D"), QStringLiteral("{}"));
    }

    void cleanupTestCase() { m_erp.reset(); }

    void looks()
    {
        TdlgCyNoSelector d;
        Ui::TdlgCyNoSelector *ui = d.ui();
        QCOMPARE(d.windowTitle(), QStringLiteral("选择批号"));
        QCOMPARE(d.size(), QSize(498, 469));
        // Equal minimum and maximum sizes are what keeps the dialog from being resized.
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.font().pixelSize(), 16);
        QCOMPARE(ui->GroupBox1->title(), QStringLiteral("所有批号"));
        QCOMPARE(ui->GroupBox2->title(), QStringLiteral("已选批号"));
        QCOMPARE(ui->lfeAllCyNo->placeholderText(), QStringLiteral("(过滤器)"));
        QVERIFY(ui->lfeAllCyNo->matchAnywhere());
        QVERIFY(ui->lfeAllCyNo->upperCaseInput());
        QCOMPARE(ui->lfeAllCyNo->filteredListbox(), ui->lbxAllCyNo);
        QCOMPARE(ui->lbxAllCyNo->palette().color(QPalette::Base), QColor(0x333333));
        QCOMPARE(ui->lbxAllCyNo->palette().color(QPalette::Text), QColor(0xCCCCCC));
        QCOMPARE(ui->lbxSelected->palette().color(QPalette::Base), QColor(0x666666));
        QCOMPARE(ui->lbxSelected->palette().color(QPalette::Text), QColor(Qt::green));
        // sizeHintForRow() answers -1 for a row that does not exist, so each list needs an entry
        // before its row height can be checked.
        ui->lbxAllCyNo->addItem(QStringLiteral("X"));
        ui->lbxSelected->addItem(QStringLiteral("X"));
        QCOMPARE(ui->lbxAllCyNo->sizeHintForRow(0), 21);
        QCOMPARE(ui->lbxSelected->sizeHintForRow(0), 21);
        QCOMPARE(ui->sbtSelect->text(), QStringLiteral(">"));
        QCOMPARE(ui->sbtSelect->toolTip(), QStringLiteral("选中当前批号"));
        QCOMPARE(ui->sbtUnselect->text(), QStringLiteral("<"));
        QCOMPARE(ui->sbtUnselect->toolTip(), QStringLiteral("退选当前批号"));
        QCOMPARE(ui->sbtUnselectAll->text(), QStringLiteral("<<"));
        QCOMPARE(ui->sbtUnselectAll->toolTip(), QStringLiteral("清除已选批号"));
        QCOMPARE(d.BitBtn1()->objectName(), QStringLiteral("BitBtn1"));
        QVERIFY(d.BitBtn1()->isDefault());
        QCOMPARE(d.BitBtn2()->objectName(), QStringLiteral("BitBtn2"));
    }

    void listsEveryBatchNumberFromTheServer()
    {
        // Expected values come from the server, so the test holds for whatever sheets the test ERP
        // has. The comparison below also requires the dialog to show them in the order of this
        // ORDER BY.
        const QList<QVariantList> rows =
            m_erp->db().rows(QStringLiteral("SELECT batch_num FROM ct_technology ORDER BY batch_num"));
        QStringList expected;
        for (const QVariantList &r : rows)
            expected << r.first().toString();
        QStringList shown;
        // Starts as something other than empty, so that an empty result proves the action read an
        // emptied filter.
        QString filter = QStringLiteral("unset");
        QStringList given{QStringLiteral("TKRW-A1")};
        SelectorScript script([&](TdlgCyNoSelector *d) {
            shown = texts(d->ui()->lbxAllCyNo);
            filter = d->ui()->lfeAllCyNo->text();
        });
        TdlgCyNoSelector d;
        d.ui()->lfeAllCyNo->setText(QStringLiteral("design-time text"));
        // The script presses OK, yet the answer is false: the selection equals what was given, and
        // an unchanged list does not count as an edit.
        QVERIFY(!d.editCyNoList(given));
        QVERIFY(script.ran());
        QCOMPARE(shown, expected);
        QCOMPARE(filter, QString());

        // Read again on every use: a sheet added meanwhile is listed.
        m_erp->addSheet(QStringLiteral("TKRW-NEW"), QString(), QStringLiteral("{}"));
        // A script stops its timer after one run, so the second dialog needs a script of its own.
        SelectorScript again([&](TdlgCyNoSelector *d) { shown = texts(d->ui()->lbxAllCyNo); });
        TdlgCyNoSelector d2;
        QVERIFY(!d2.editCyNoList(given));
        QVERIFY(shown.contains(QStringLiteral("TKRW-NEW")));
    }

    // "given" is passed in and "after" is what the same list must hold on return; "ok" selects the
    // closing button and "answer" is the return value. The two are separate because OK can still
    // answer false, and because Cancel must leave the given list as it was even after the
    // selection has been emptied.
    void answers_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("after");

        const QStringList none;
        const QStringList a1b2{u"TKRW-A1"_s, u"TKRW-B2"_s};
        QTest::newRow("OK without change") << a1b2 << none << true << false << a1b2;
        QTest::newRow("OK without change, empty") << none << none << true << false << none;
        QTest::newRow("Cancel after a change") << a1b2 << QStringList{u"<<"_s} << false << false << a1b2;
        QTest::newRow("<< then OK") << a1b2 << QStringList{u"<<"_s} << true << true << none;
        QTest::newRow("B2 then A1 sorted") << none << QStringList{u"+TKRW-B2"_s, u"+TKRW-A1"_s} << true << true << a1b2;
        // No step is made, but the dialog returns A1, B2 for the given B2, A1. The sorted list
        // differs from the given one, so the answer is true.
        QTest::newRow("given out of order counts as changed")
            << QStringList{u"TKRW-B2"_s, u"TKRW-A1"_s} << none << true << true << a1b2;
        QTest::newRow("choosing a selected one adds no copy")
            << a1b2 << QStringList{u"+TKRW-A1"_s} << true << false << a1b2;
        QTest::newRow("> with nothing highlighted") << none << QStringList{u">"_s} << true << false << none;
        // Taking A1 out and putting it back ends with the list that was given, so the answer
        // depends on the final content and not on whether something was clicked.
        QTest::newRow("removed and chosen again")
            << a1b2 << QStringList{u"-TKRW-A1"_s, u"+TKRW-A1"_s} << true << false << a1b2;
        // Ignoring case gives a1, a2, b2. A comparison by character code would put tkrw-a2 last,
        // since "t" has a higher code than "T".
        QTest::newRow("letter case plays no part")
            << none << QStringList{u"+TKRW-B2"_s, u"+tkrw-a2"_s, u"+TKRW-A1"_s} << true << true
            << QStringList{u"TKRW-A1"_s, u"tkrw-a2"_s, u"TKRW-B2"_s};
    }

    void answers()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, steps);
        QFETCH(bool, ok);
        QFETCH(bool, answer);
        QFETCH(QStringList, after);

        // The lambda captures locals by reference; they outlive its run, because editCyNoList
        // returns after the dialog has closed.
        SelectorScript script([&](TdlgCyNoSelector *d) { runSteps(d, steps); },
                              ok ? SelectorScript::Close::Ok : SelectorScript::Close::Cancel);
        TdlgCyNoSelector d;
        QCOMPARE(d.editCyNoList(given), answer);
        QVERIFY(script.ran());
        QCOMPARE(given, after);
    }

    void escapeAnswersFalse()
    {
        QStringList given{QStringLiteral("TKRW-A1")};
        // Empties the selection before Escape, so that a dialog which wrongly accepted would hand
        // back an empty list. Escape has closed the dialog by the time the action ends, and the
        // script then leaves its OK click out.
        SelectorScript script([](TdlgCyNoSelector *d) {
            QTest::mouseClick(d->ui()->sbtUnselectAll, Qt::LeftButton);
            QTest::keyClick(d, Qt::Key_Escape);
        });
        TdlgCyNoSelector d;
        QVERIFY(!d.editCyNoList(given));
        QVERIFY(script.ran());
        QCOMPARE(given, QStringList{QStringLiteral("TKRW-A1")});
    }

    // Enter in the filter takes the highlighted batch number across and leaves the dialog open; OK
    // stays the default button everywhere else.
    void enterKey_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("highlight"); // highlighted on the left before Enter; empty: nothing
        QTest::addColumn<bool>("inFilter");     // Enter in the filter, else in the list of the selection
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("filter: the highlighted one") << "TKRW"
                                                     << "TKRW-B2" << true << QStringList{u"TKRW-B2"_s} << true;
        // With one entry left by the filter, Enter takes it without a highlight. The next row has
        // several entries shown and none highlighted, and there Enter takes nothing and keeps the
        // dialog open.
        QTest::newRow("filter: the only one shown") << "TKRW-B"
                                                    << "" << true << QStringList{u"TKRW-B2"_s} << true;
        QTest::newRow("filter: several shown, none highlighted") << "TKRW"
                                                                 << "" << true << QStringList() << true;
        // Outside the filter, Enter acts as OK: the dialog closes, and the entry highlighted on
        // the left is not taken over.
        QTest::newRow("selection list: OK") << "TKRW"
                                            << "TKRW-B2" << false << QStringList() << false;
    }
    void enterKey()
    {
        QFETCH(QString, filter);
        QFETCH(QString, highlight);
        QFETCH(bool, inFilter);
        QFETCH(QStringList, selected);
        QFETCH(bool, stillOpen);
        QStringList given;
        QStringList after;
        bool open = false;
        SelectorScript script([&](TdlgCyNoSelector *d) {
            QListWidget *all = d->ui()->lbxAllCyNo;
            d->ui()->lfeAllCyNo->setFocus();
            QTest::keyClicks(d->ui()->lfeAllCyNo, filter);
            if (!highlight.isEmpty()) {
                const QList<QListWidgetItem *> items = all->findItems(highlight, Qt::MatchExactly);
                // On failure this leaves the lambda, not the test. The script still closes the
                // dialog, and "open" stays false.
                QVERIFY(!items.isEmpty());
                all->setCurrentItem(items.first());
            }
            QWidget *target = inFilter ? static_cast<QWidget *>(d->ui()->lfeAllCyNo) : d->ui()->lbxSelected;
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            // Read inside the action, because the script presses OK right after it and would hide
            // whether Enter itself closed the dialog.
            open = d->isVisible();
            after = texts(d->ui()->lbxSelected);
        });
        TdlgCyNoSelector d;
        // The given list starts empty, so the answer is true exactly when Enter moved something
        // across.
        QCOMPARE(d.editCyNoList(given), !selected.isEmpty());
        QVERIFY(script.ran());
        QCOMPARE(open, stillOpen);
        QCOMPARE(after, selected);
        QCOMPARE(given, selected);
    }

    void choosingHighlightsTheEntry()
    {
        QStringList given{QStringLiteral("TKRW-A1"), QStringLiteral("TKRW-B2")};
        QStringList selected;
        QString highlightedRight;
        SelectorScript script([&](TdlgCyNoSelector *d) {
            // A1 is already selected, so nothing may be added; the visible effect is that the
            // existing entry on the right becomes highlighted.
            choose(d, QStringLiteral("TKRW-A1"));
            selected = texts(d->ui()->lbxSelected);
            highlightedRight = highlightedText(d->ui()->lbxSelected);
        });
        TdlgCyNoSelector d;
        d.editCyNoList(given);
        QCOMPARE(selected, given);
        QCOMPARE(highlightedRight, QStringLiteral("TKRW-A1"));
    }

    void filterMatchesAnywhere()
    {
        QStringList shown;
        QString typed;
        QStringList given{QStringLiteral("TKRW-B2")};
        QStringList selected;
        SelectorScript script([&](TdlgCyNoSelector *d) {
            d->ui()->lfeAllCyNo->setFocus();
            // The first round checks that typed letters are raised: "a23" becomes "A23". The
            // filter is then cleared, and "23" tests matching in the middle of a number.
            QTest::keyClicks(d->ui()->lfeAllCyNo, QStringLiteral("a23"));
            typed = d->ui()->lfeAllCyNo->text();
            d->ui()->lfeAllCyNo->clear();
            QTest::keyClicks(d->ui()->lfeAllCyNo, QStringLiteral("23"));
            shown = texts(d->ui()->lbxAllCyNo);
            selected = texts(d->ui()->lbxSelected);
        });
        TdlgCyNoSelector d;
        d.editCyNoList(given);
        QCOMPARE(typed, QStringLiteral("A23"));
        QVERIFY(shown.contains(QStringLiteral("2023A01")));
        QVERIFY(shown.contains(QStringLiteral("A230")));
        QVERIFY(!shown.contains(QStringLiteral("2A3")));
        // Covers the sample sheets too: whatever else the list shows must contain the filter text.
        for (const QString &s : std::as_const(shown))
            QVERIFY2(s.contains(QStringLiteral("23")), qPrintable(s));
        QCOMPARE(selected, given); // the filter leaves the selection alone
    }

    void removingLeavesTheLeftHighlight_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("highlightedLeft");
        // A230 goes back to the left in both rows. The filter "2023" hides it, so nothing may be
        // highlighted there; the filter "A" shows it, so it becomes the highlighted one.
        QTest::newRow("hidden by the filter") << "2023" << QString();
        QTest::newRow("shown by the filter") << "A"
                                             << "A230";
    }

    void removingLeavesTheLeftHighlight()
    {
        QFETCH(QString, filter);
        QFETCH(QString, highlightedLeft);
        QStringList given{QStringLiteral("A230")};
        QString left = QStringLiteral("unset");
        QStringList selected;
        SelectorScript script([&](TdlgCyNoSelector *d) {
            d->ui()->lfeAllCyNo->setText(filter);
            // Without this earlier highlight, an empty result could not be told from a highlight
            // that was simply never set.
            d->ui()->lbxAllCyNo->setCurrentRow(0); // something else is highlighted first
            unchoose(d, QStringLiteral("A230"));
            left = highlightedText(d->ui()->lbxAllCyNo);
            selected = texts(d->ui()->lbxSelected);
        });
        TdlgCyNoSelector d;
        QVERIFY(d.editCyNoList(given));
        QCOMPARE(left, highlightedLeft);
        QCOMPARE(selected, QStringList());
        QCOMPARE(given, QStringList());
    }

    void doubleClicksChooseAndRemove()
    {
        QStringList given;
        QStringList afterChoose;
        SelectorScript script([&](TdlgCyNoSelector *d) {
            QListWidget *all = d->ui()->lbxAllCyNo;
            d->ui()->lfeAllCyNo->setText(QStringLiteral("TKRW-B"));
            QCOMPARE(all->count(), 1);
            // The single click highlights the row first, as the first half of a user's
            // double-click does. Positions are relative to the viewport, which is the coordinate
            // system of visualItemRect().
            QTest::mouseClick(all->viewport(), Qt::LeftButton, {}, all->visualItemRect(all->item(0)).center());
            QTest::mouseDClick(all->viewport(), Qt::LeftButton, {}, all->visualItemRect(all->item(0)).center());
            afterChoose = texts(d->ui()->lbxSelected);
            QListWidget *selected = d->ui()->lbxSelected;
            QTest::mouseClick(selected->viewport(), Qt::LeftButton, {},
                              selected->visualItemRect(selected->item(0)).center());
            QTest::mouseDClick(selected->viewport(), Qt::LeftButton, {},
                               selected->visualItemRect(selected->item(0)).center());
        });
        TdlgCyNoSelector d;
        // The entry is chosen and then removed again, so the final list equals the empty one given
        // and the answer is false.
        QVERIFY(!d.editCyNoList(given));
        QCOMPARE(afterChoose, QStringList{QStringLiteral("TKRW-B2")});
        QCOMPARE(given, QStringList());
    }

    // cyNoLess has to be a strict order to be usable for sorting: equal texts give false, and two
    // texts that differ only in case need a fixed winner. "A1" before "a1" is true and the reverse
    // is false, so the result of a sort does not depend on the input order.
    void order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("digits before letters") << "2309A1"
                                               << "A1" << true;
        QTest::newRow("case plays no part") << "a2"
                                            << "B1" << true;
        QTest::newRow("case plays no part, upper first") << "A2"
                                                         << "b1" << true;
        QTest::newRow("same text") << "A1"
                                   << "A1" << false;
        QTest::newRow("only case differs: one fixed order") << "A1"
                                                            << "a1" << true;
        QTest::newRow("only case differs, reversed") << "a1"
                                                     << "A1" << false;
        QTest::newRow("prefix first") << "A1"
                                      << "A10" << true;
    }

    void order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(TdlgCyNoSelector::cyNoLess(a, b), less);
    }

    void readErrorReachesTheCallerWithoutDialog()
    {
        const TAppSettings saved = AppSettings::current();
        TAppSettings broken = saved;
        broken.ErpDbPort = 1; // nothing listens there
        AppSettings::install(broken);
        // Puts the settings back on every way out, including a failed check that returns early;
        // the tests share one process and would otherwise keep the unusable port.
        const auto restore = qScopeGuard([&] { AppSettings::install(saved); });
        QStringList given{QStringLiteral("TKRW-A1")};
        // Has nothing to do but report through ran() whether a dialog ever appeared.
        SelectorScript script([](TdlgCyNoSelector *) {});
        TdlgCyNoSelector d;
        bool thrown = false;
        try {
            d.editCyNoList(given);
        } catch (const std::exception &) {
            thrown = true;
        }
        QVERIFY(thrown);
        // Gives the 5 ms timer several chances to find a dialog, so that ran() staying false means
        // something.
        QTest::qWait(50);
        QVERIFY(!script.ran());
        QCOMPARE(given, QStringList{QStringLiteral("TKRW-A1")});
    }
};

TK_TEST_MAIN_ERP_WITH(TestCyNoSelector, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_cy_no_selector.moc"
