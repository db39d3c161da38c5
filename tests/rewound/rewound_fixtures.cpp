/*
 * Puts database rows in place for the rewound-batch tests and answers the modal batch selector on
 * their behalf. Scratch writes process sheets and tube kinds through its own TestErp::Direct
 * session, tags them with Marker and deletes by that tag on construction and again on destruction.
 * SelectorScript works from a timer, because the call that shows the dialog does not return until
 * it is closed. Its action can use choose and unchoose, which click the dialog's own buttons.
 */
#include "tests/rewound/rewound_fixtures.h"

#include "ui_dlg_cy_no_selector.h"

#include "rewound/dlg_cy_no_selector.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace RewoundFixtures {

Scratch::Scratch() { removeAll(); }

Scratch::~Scratch()
{
    // An exception that leaves a destructor ends the program, so a failed clean-up becomes a
    // warning; the next Scratch deletes what was left.
    try {
        removeAll();
    } catch (const std::exception &e) {
        qWarning("removing the scratch rows failed: %s", e.what());
    }
}

void Scratch::addSheet(const QString &batchNum, const QString &spec, const QString &parametersJson)
{
    m_db.exec(
        QStringLiteral("INSERT INTO ct_technology(batch_num, spec, parameters_json, created_by) VALUES(?, ?, ?, ?)"),
        {batchNum, spec.isNull() ? QStringLiteral("") : spec, parametersJson, Marker});
}

void Scratch::addTube(const QString &code, int weight)
{
    m_db.exec(QStringLiteral("INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight) VALUES(?, ?, ?)"),
              {code, Marker, weight});
}

void Scratch::clearRewound() { m_db.exec(QStringLiteral("DELETE FROM yt_rewind_cy_info")); }

void Scratch::removeAll()
{
    m_db.exec(QStringLiteral("DELETE FROM ct_technology WHERE created_by = ?"), {Marker});
    m_db.exec(QStringLiteral("DELETE FROM yt_paper_tube WHERE pt_spec = ?"), {Marker});
}

QVariant Scratch::rewound(const QString &cyNo, const QString &column)
{
    // The column name goes into the SQL text through arg(), since a placeholder can stand for a
    // value but not for a name. This list is what keeps other text out of the statement.
    static const QStringList columns = {u"cy_no"_s,          u"cy_spec"_s,     u"nylon_attr"_s,
                                        u"double_covered"_s, u"pt_code_s"_s,   u"pt_weight_s"_s,
                                        u"pt_code_z"_s,      u"pt_weight_z"_s, u"ori_cy_no"_s};
    if (!columns.contains(column))
        throw std::runtime_error("not a column of yt_rewind_cy_info");
    // BINARY: the stored text exactly, not one that the collation finds equal.
    return m_db.scalar(QStringLiteral("SELECT %1 FROM yt_rewind_cy_info WHERE BINARY cy_no = BINARY ?").arg(column),
                       {cyNo});
}

int Scratch::rewoundCount() { return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM yt_rewind_cy_info")).toInt(); }

SelectorScript::SelectorScript(Action action, Close close) : m_action(std::move(action)), m_close(close)
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // Null while no modal widget is up, or when it is another kind of dialog; the timer then
        // tries again 5 ms later.
        auto *dialog = qobject_cast<TdlgCyNoSelector *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the action, which may process events: another timeout would run the
        // action a second time.
        m_timer.stop();
        m_ran = true;
        if (m_action)
            m_action(dialog);
        // Also after a failed check inside the action, so that the test never hangs.
        if (dialog->isVisible())
            (m_close == Close::Ok ? dialog->BitBtn1() : dialog->BitBtn2())->click();
    });
    m_timer.start();
}

void choose(TdlgCyNoSelector *dialog, const QString &cyNo)
{
    QListWidget *all = dialog->ui()->lbxAllCyNo;
    const QList<QListWidgetItem *> items = all->findItems(cyNo, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A failed check returns from this helper, not from the test that called it.
    QVERIFY2(!items.isEmpty(), qPrintable(cyNo));
    all->setCurrentItem(items.first());
    QTest::mouseClick(dialog->ui()->sbtSelect, Qt::LeftButton);
}

void unchoose(TdlgCyNoSelector *dialog, const QString &cyNo)
{
    QListWidget *selected = dialog->ui()->lbxSelected;
    const QList<QListWidgetItem *> items = selected->findItems(cyNo, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(!items.isEmpty(), qPrintable(cyNo));
    selected->setCurrentItem(items.first());
    QTest::mouseClick(dialog->ui()->sbtUnselect, Qt::LeftButton);
}

} // namespace RewoundFixtures
