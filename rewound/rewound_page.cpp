/*
 * Shows the rewound batches in a grid, with controls bound to the current record; all of them
 * share the query owned by m_batches, which also does the lookups and record changes. Scrolling or
 * cancelling refreshes the unbound parts, the source list and the tube groups, from the record.
 * Choosing sources runs the other way: dialog, checks, record, then controls. The checks come
 * before the record is touched, so a refused choice changes nothing. closeQuery learns of a failed
 * save through m_writeRefused, which the update error handler sets.
 */
#include "rewound/rewound_page.h"

#include "ui_rewound_page.h"

#include "rewound/dlg_cy_no_selector.h"

#include "widgets/dataset_handlers.h"
#include "widgets/db_field_link.h"
#include "widgets/dialogs.h"
#include "widgets/enter_key.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "model/rewound_batches.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "base/text_utils.h"

#include <QHeaderView>
#include <QToolButton>

#include <optional>

namespace {

using namespace RewoundFields;

// Insert counts too: a new record holds unsaved values just as an edited one does.
bool editing(const TSqlQuery *q)
{
    return q->state() == TSqlQuery::State::Edit || q->state() == TSqlQuery::State::Insert;
}

} // namespace

// fmDM is dereferenced in the initialiser list, so it must be set up before the page is made.
TRewoundPage::TRewoundPage(TTubeCatalogue *catalogue, QWidget *parent)
    : TPage(parent), m_ui(std::make_unique<Ui::TRewoundPage>()), m_catalogue(catalogue),
      m_batches(new TRewoundBatches(catalogue, fmDM->ErpDB, fmDM->ErpDBTran, this))
{
    m_ui->setupUi(this);

    qryRewindCyInfo = m_batches->query();
    // The labels are also read back through fieldLabel for the message about a source value that
    // is too long.
    qryRewindCyInfo->setFieldLabel(kCyNo, QStringLiteral("倒筒批号"));
    qryRewindCyInfo->setFieldLabel(kCySpec, QStringLiteral("规格"));
    qryRewindCyInfo->setFieldLabel(kNylonAttr, QStringLiteral("锦纶特性"));

    m_ui->DBGrid1->setDataSet(qryRewindCyInfo, {{kCyNo, QString(), 200, Qt::AlignLeft | Qt::AlignVCenter}});
    m_ui->DBGrid1->setReadOnly(true);
    m_ui->DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->DBGrid1->horizontalHeader()->hide();

    TDBNavigator *nav = m_ui->dbnRewindCyInfo;
    nav->setDataSet(qryRewindCyInfo);
    // The four movement buttons are hidden, as rows are chosen in the grid or through the locate
    // box.
    const struct
    {
        TDBNavigator::Button button;
        const char *hint;
        bool visible;
    } buttons[] = {
        {TDBNavigator::nbFirst, "第一行", false},
        {TDBNavigator::nbPrior, "上一行", false},
        {TDBNavigator::nbNext, "下一行", false},
        {TDBNavigator::nbLast, "最后一行", false},
        {TDBNavigator::nbInsert, "新增倒筒批号", true},
        {TDBNavigator::nbDelete, "删除当前的倒筒批号", true},
        {TDBNavigator::nbEdit, "修改当前的倒筒批号", true},
        {TDBNavigator::nbPost, "保存修改", true},
        {TDBNavigator::nbCancel, "放弃修改", true},
        {TDBNavigator::nbRefresh, "刷新显示", true},
    };
    for (const auto &b : buttons) {
        nav->button(b.button)->setToolTip(QString::fromUtf8(b.hint));
        nav->button(b.button)->setVisible(b.visible);
    }

    m_ui->deRewCyNo->setDataField(qryRewindCyInfo, kCyNo);
    m_ui->DBText1->setDataField(qryRewindCyInfo, kCySpec);
    m_ui->DBText2->setDataField(qryRewindCyInfo, kNylonAttr);
    // Read-only, but the whole source list can be scrolled through.
    m_ui->lbxOriCyNo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui->dbchbIsDoubleRewindedCy->setDataField(qryRewindCyInfo, kDoubleCovered);
    // RewPTCodeEditingDone tells the pickers apart by the field bound here, so a changed binding
    // also changes which weight is looked up.
    m_ui->dcbxRewPTCodeS->setDataField(qryRewindCyInfo, kCodeS);
    m_ui->DBText3->setDataField(qryRewindCyInfo, kWeightS);
    m_ui->dcbxRewPTCodeZ->setDataField(qryRewindCyInfo, kCodeZ);
    m_ui->DBText5->setDataField(qryRewindCyInfo, kWeightZ);
    // Tag 0 means the code list still has to be built; buildPTCodeList sets it to 1.
    for (TDBComboBox *picker : {m_ui->dcbxRewPTCodeS, m_ui->dcbxRewPTCodeZ})
        picker->setProperty("tag", 0);

    connectControls();
}

TRewoundPage::~TRewoundPage() = default;

void TRewoundPage::connectControls()
{
    // The rewound batches commit every statement of the query and complete a row before it is
    // posted, before these hooks run.
    TSqlQuery *q = qryRewindCyInfo;
    q->addHook(TSqlQuery::Event::AfterDelete, this, [this](TSqlQuery *ds) { qryRewindCyInfoAfterDelete(ds); });
    q->addHook(TSqlQuery::Event::AfterScroll, this, [this](TSqlQuery *ds) { qryRewindCyInfoAfterScroll(ds); });
    // Cancelling can bring back other sources and another covering type without moving to another
    // row, so the scroll handler is run for it as well.
    q->addHook(TSqlQuery::Event::AfterCancel, this, [this](TSqlQuery *ds) { qryRewindCyInfoAfterScroll(ds); });
    connect(q, &TSqlQuery::stateChanged, this, &TRewoundPage::dsRewindCyInfoStateChange);
    q->setUpdateErrorHandler(this, [this](TSqlQuery *dataSet, const EDatabaseError &e, TSqlQuery::UpdateKind) {
        // Set before the error is reported, for closeQuery to read once post() has returned.
        m_writeRefused = true;
        DatasetUpdateError(this, dataSet, e);
    });

    connect(m_ui->sbtSelectCyNoList, &QPushButton::clicked, this,
            [this] { guarded([&] { sbtSelectCyNoListClick(); }); });
    for (TDBComboBox *picker : {m_ui->dcbxRewPTCodeS, m_ui->dcbxRewPTCodeZ}) {
        picker->installEventFilter(this);
        // Typing a code and picking one from the list end in the same lookup. The picker is
        // captured by value because the connections outlive the loop variable.
        const auto lookUp = [this, picker] { guarded([&] { RewPTCodeEditingDone(picker); }); };
        connect(picker, &TDBComboBox::editingDone, this, lookUp);
        connect(picker, &TDBComboBox::selected, this, lookUp);
    }
    callOnEnter(m_ui->leFastLocateRewCyNo, [this] {
        // The handler takes its key by reference and clears it, so it is given a local carriage
        // return, the one key it acts on.
        QChar c(13);
        leFastLocateRewCyNoKeyPress(c);
    });
}

bool TRewoundPage::eventFilter(QObject *watched, QEvent *event)
{
    // The lists are filled before the picker handles the focus itself; the event is then passed
    // on, never swallowed.
    if (event->type() == QEvent::FocusIn && (watched == m_ui->dcbxRewPTCodeS || watched == m_ui->dcbxRewPTCodeZ)) {
        auto *picker = static_cast<TDBComboBox *>(watched);
        guarded([&] { buildPTCodeList(picker); });
    }
    return TPage::eventFilter(watched, event);
}

QStringList TRewoundPage::catalogueCodes() const
{
    QStringList codes;
    m_catalogue->fillPTCodeList(codes);
    return codes;
}

void TRewoundPage::pageEntered()
{
    OpenDataset(qryRewindCyInfo, false);
    // The next entry into a picker rebuilds both lists, so catalogue changes show.
    m_ui->dcbxRewPTCodeS->setProperty("tag", 0);
    m_ui->dcbxRewPTCodeZ->setProperty("tag", 0);
}

void TRewoundPage::refreshPage() { OpenDataset(qryRewindCyInfo, true); }

bool TRewoundPage::closeQuery()
{
    // Comes before the modified() test so that text still sitting in a control is counted as a
    // change.
    qryRewindCyInfo->updateRecord();
    // A record opened for editing but left unchanged does not hold up the close.
    if (!editing(qryRewindCyInfo) || !qryRewindCyInfo->modified())
        return true;
    switch (Dialogs().question(QStringLiteral("倒筒批号信息有变动，需要保存吗？"),
                               {TDialogs::Button::Yes, TDialogs::Button::No, TDialogs::Button::Cancel}, {},
                               TDialogs::Icon::Information)) {
    case TDialogs::Button::Cancel: return false;
    case TDialogs::Button::Yes:
        // A refused write was reported and the page is re-read: the user stays to see it.
        m_writeRefused = false;
        // post() reports a refusal through the error handler, not through a result. The flag is
        // cleared beforehand because a refused save from the navigator may have left it set.
        qryRewindCyInfo->post();
        return !m_writeRefused;
    // Cancelling also runs the AfterCancel hook, which puts the source list and tube groups back.
    case TDialogs::Button::No: qryRewindCyInfo->cancel(); return true;
    default: return true; // any other answer leaves the close as it was
    }
}

void TRewoundPage::buildPTCodeList(TDBComboBox *Sender)
{
    if (Sender->property("tag").toInt() != 0)
        return;
    // Read before any tag is set: if the catalogue throws, both tags stay 0 and the next focus
    // tries again. On success one entry fills both pickers.
    const QStringList codes = catalogueCodes();
    for (TDBComboBox *picker : {m_ui->dcbxRewPTCodeS, m_ui->dcbxRewPTCodeZ}) {
        picker->setItems(codes);
        picker->setProperty("tag", 1);
    }
}

void TRewoundPage::RewPTCodeEditingDone(TDBComboBox *Sender)
{
    // Without this check, merely passing through a picker while browsing would start a weight
    // lookup for a record nobody is editing.
    if (!editing(qryRewindCyInfo))
        return;
    const QString field = Sender->dataLink()->fieldName();
    if (field == kCodeS)
        m_batches->lookUpWeight(kWeightS, Sender->currentText());
    else if (field == kCodeZ)
        m_batches->lookUpWeight(kWeightZ, Sender->currentText());
}

void TRewoundPage::qryRewindCyInfoAfterScroll(TSqlQuery *DataSet)
{
    m_ui->lbxOriCyNo->clear();
    bool doubleCovered = false;
    // A new record in an empty table has to be shown too, hence the Insert test. With no record at
    // all the source list stays empty and both tube groups are visible.
    if (!DataSet->isEmpty() || DataSet->state() == TSqlQuery::State::Insert) {
        m_ui->lbxOriCyNo->addItems(
            TRewoundBatches::oriCyNoLines(DataSet->fieldValue(QStringLiteral("ori_cy_no")).toString()));
        // A null field converts to 0 and so counts as not double-covered.
        doubleCovered = DataSet->fieldValue(kDoubleCovered).toInt() != 0;
    }
    showTubeGroups(doubleCovered);
}

// Only the title and the visibility change; values in the Z fields are left as they are.
void TRewoundPage::showTubeGroups(bool doubleCovered)
{
    m_ui->gbxRewindedCYTwistS->setTitle(doubleCovered ? QStringLiteral("纸管") : QStringLiteral("S捻纸管"));
    m_ui->gbxRewindedCYTwistZ->setVisible(!doubleCovered);
}

void TRewoundPage::qryRewindCyInfoAfterDelete(TSqlQuery *DataSet) { informReopenIfEmpty(this, DataSet); }

void TRewoundPage::dsRewindCyInfoStateChange(TSqlQuery::State State)
{
    // Edit is left out on purpose of focus: moving it then would pull the user out of the control
    // being typed in.
    if (State == TSqlQuery::State::Browse)
        m_ui->leFastLocateRewCyNo->setFocus();
    else if (State == TSqlQuery::State::Insert)
        m_ui->deRewCyNo->setFocus();
}

void TRewoundPage::leFastLocateRewCyNoKeyPress(QChar &Key)
{
    if (Key != QChar(13))
        return;
    // A zeroed key tells the caller that the key has been used up.
    Key = QChar(0);
    const QString text = trimBlanks(m_ui->leFastLocateRewCyNo->text());
    if (text.isEmpty())
        return;
    // A partial, case-blind match: "a12" finds "A1203".
    if (!qryRewindCyInfo->locate(kCyNo, text, TSqlQuery::CaseInsensitive | TSqlQuery::PartialKey))
        Dialogs().message(QStringLiteral("没有找到"));
}

void TRewoundPage::sbtSelectCyNoListClick()
{
    if (!qryRewindCyInfo->active())
        return;
    QStringList cyNos;
    // The dialog starts from the rows on display, which the scroll handler filled from the record.
    for (int row = 0; row < m_ui->lbxOriCyNo->count(); ++row)
        cyNos << m_ui->lbxOriCyNo->item(row)->text();
    {
        // The inner block destroys the dialog before any of the messages or reads below.
        TdlgCyNoSelector dialog;
        if (!dialog.editCyNoList(cyNos))
            return;
    }
    const QString text = TRewoundBatches::oriCyNoText(cyNos);
    // A longer list would be cut short or refused at posting, so it is refused here, before the
    // record is touched.
    if (!TRewoundBatches::oriCyNoFits(text)) {
        Dialogs().message(QStringLiteral("所选源包覆批号共需%1个字符，超过了最多能保存的%2个字符，请减少所选的批号。")
                              .arg(TRewoundBatches::oriCyNoLength(text))
                              .arg(TRewoundBatches::OriCyNoMaxChars),
                          {}, TDialogs::Icon::Warning);
        return;
    }

    // The first source's sheet is read before the record is touched: what it gives must fit the
    // record's columns, or the sources are not taken and the record stays as the user left it.
    std::optional<TRewoundSource> source;
    // editCyNoList returns the numbers in ascending order, so the first source is the lowest one,
    // not the first picked: choosing B7 and then A2 reads A2's sheet. With no numbers source stays
    // empty and the fit check is skipped.
    if (!cyNos.isEmpty()) {
        TWaitCursor wait;
        source = TRewoundBatches::readFirstSource(cyNos);
    }
    if (source) {
        if (const std::optional<TUnfitValue> unfit = m_batches->unfitValue(*source)) {
            Dialogs().message(
                QStringLiteral("批号 %1 的工艺单中的%2“%3”有%4个字符，超过了倒筒批号表最多能保存的%5个字符。"
                               "所选的源包覆批号没有采用，当前记录没有改变。")
                    .arg(source->cyNo, qryRewindCyInfo->fieldLabel(unfit->field), unfit->value,
                         QString::number(unfit->length), QString::number(unfit->maxChars)),
                {}, TDialogs::Icon::Warning);
            return;
        }
    }

    // The record is changed first; if that throws, the list still shows the old sources. The list
    // is then refilled by hand, since a change within a record is not a scroll.
    m_batches->takeSources(text, source);
    m_ui->lbxOriCyNo->clear();
    m_ui->lbxOriCyNo->addItems(cyNos);
    // The tube groups follow the covering type at once.
    if (source)
        showTubeGroups(source->doubleCovered);
}
