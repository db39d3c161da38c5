/*
 * Shows a row of buttons that move through, edit, save and refresh a data set. Each click is
 * passed by button number to click(), which runs the matching data set call inside guarded(). The
 * data set's signals and its AfterScroll hook lead to updateButtons(), which works out from state,
 * row and count which buttons are enabled.
 */
#include "widgets/db_navigator.h"

#include "widgets/dialogs.h"
#include "widgets/error_report.h"

#include "database/sql_query.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace {

struct ButtonInfo
{
    const char *name;
    const char *text;
    const char *hint;
};

// An entry's position is its Button value: the constructor casts the index to Button and
// updateButtons() indexes m_buttons with the enumerators. The entries must therefore stand in the
// order of the enum, or a button would run another one's action.
const ButtonInfo kButtons[] = {
    {"nbFirst", "|◀", "第一行"},   {"nbPrior", "◀", "前一行"},    {"nbNext", "▶", "后一行"},
    {"nbLast", "▶|", "最后一行"},  {"nbInsert", "+", "增加一行"}, {"nbDelete", "−", "删除当前行"},
    {"nbEdit", "✎", "修改当前行"}, {"nbPost", "✓", "保存"},       {"nbCancel", "✗", "取消"},
    {"nbRefresh", "⟳", "刷新"},
};

} // namespace

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (int i = 0; i < int(std::size(kButtons)); ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(kButtons[i].name));
        b->setText(QString::fromUtf8(kButtons[i].text));
        b->setToolTip(QString::fromUtf8(kButtons[i].hint));
        b->setMinimumSize(36, 28);
        // The index is captured by value, as the loop variable is gone when a click arrives.
        connect(b, &QToolButton::clicked, this, [this, i] { click(Button(i)); });
        layout->addWidget(b);
        m_buttons << b;
    }
    layout->addStretch();
    updateButtons();
}

void TDBNavigator::setDataSet(TSqlQuery *dataSet)
{
    m_dataSet = dataSet;
    connect(dataSet, &TSqlQuery::layoutReset, this, &TDBNavigator::updateButtons);
    connect(dataSet, &TSqlQuery::rowChanged, this, &TDBNavigator::updateButtons);
    dataSet->addHook(TSqlQuery::Event::AfterScroll, this, [this](TSqlQuery *) { updateButtons(); });
    connect(dataSet, &TSqlQuery::currentChanged, this, &TDBNavigator::updateButtons);
    connect(dataSet, &TSqlQuery::stateChanged, this, &TDBNavigator::updateButtons);
    updateButtons();
}

void TDBNavigator::updateButtons()
{
    const bool active = m_dataSet && m_dataSet->active();
    const bool editing =
        active && (m_dataSet->state() == TSqlQuery::State::Edit || m_dataSet->state() == TSqlQuery::State::Insert);
    const bool hasRows = active && !m_dataSet->isEmpty();
    // A closed data set counts as row -1 of 0.
    const int row = active ? m_dataSet->recNo() : -1;
    const int count = active ? m_dataSet->recordCount() : 0;
    // On row 0 of 5 while browsing, first and prior are off, and next and last are on because 0 <
    // 4. While a row is being edited all four are on, provided the data set is not empty.
    m_buttons[nbFirst]->setEnabled(hasRows && (row > 0 || editing));
    m_buttons[nbPrior]->setEnabled(hasRows && (row > 0 || editing));
    m_buttons[nbNext]->setEnabled(hasRows && (row < count - 1 || editing));
    m_buttons[nbLast]->setEnabled(hasRows && (row < count - 1 || editing));
    m_buttons[nbInsert]->setEnabled(active);
    // The insert state enables delete by itself, since the data set may hold no other row while
    // its first one is being entered.
    m_buttons[nbDelete]->setEnabled(hasRows || (active && m_dataSet->state() == TSqlQuery::State::Insert));
    m_buttons[nbEdit]->setEnabled(hasRows && !editing);
    m_buttons[nbPost]->setEnabled(editing);
    m_buttons[nbCancel]->setEnabled(editing);
    m_buttons[nbRefresh]->setEnabled(active);
}

void TDBNavigator::click(Button which)
{
    if (!m_dataSet)
        return;
    guarded([&] {
        switch (which) {
        case nbFirst: m_dataSet->first(); break;
        case nbPrior: m_dataSet->prior(); break;
        case nbNext: m_dataSet->next(); break;
        case nbLast: m_dataSet->last(); break;
        case nbInsert: m_dataSet->insert(); break;
        case nbDelete: deleteWithConfirmation(m_dataSet); break;
        case nbEdit: m_dataSet->edit(); break;
        case nbPost: m_dataSet->post(); break;
        case nbCancel: m_dataSet->cancel(); break;
        case nbRefresh: m_dataSet->refresh(); break;
        }
    });
    // Runs after a failed action too, so the buttons match the state the data set was left in.
    updateButtons();
}

// Also called by the grid for Ctrl+Delete. It catches nothing itself, so callers wrap it in
// guarded(), and they check the pointer beforehand. Any answer but Yes leaves the row alone.
void TDBNavigator::deleteWithConfirmation(TSqlQuery *dataSet)
{
    if (Dialogs().question(QStringLiteral("删除当前行？"), {TDialogs::Button::Yes, TDialogs::Button::No}) ==
        TDialogs::Button::Yes)
        dataSet->deleteRecord();
}
