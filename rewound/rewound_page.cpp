#include "rewound/rewound_page.h"

#include "ui_rewound_page.h"

#include "rewound/dlg_cy_no_selector.h"

#include "widgets/dataset_handlers.h"
#include "widgets/db_field_link.h"
#include "widgets/dialogs.h"
#include "widgets/enter_key.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "model/cy_tech_info.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "database/sql_values.h"

#include "base/text_lines.h"
#include "base/text_utils.h"

#include <QHeaderView>
#include <QToolButton>

#include <optional>

namespace {

const QString kCyNo = QStringLiteral("cy_no");
const QString kCySpec = QStringLiteral("cy_spec");
const QString kNylonAttr = QStringLiteral("nylon_attr");
const QString kOriCyNo = QStringLiteral("ori_cy_no");
const QString kDoubleCovered = QStringLiteral("double_covered");
const QString kCodeS = QStringLiteral("pt_code_s");
const QString kWeightS = QStringLiteral("pt_weight_s");
const QString kCodeZ = QStringLiteral("pt_code_z");
const QString kWeightZ = QStringLiteral("pt_weight_z");

bool editing(const TSqlQuery *q)
{
    return q->state() == TSqlQuery::State::Edit || q->state() == TSqlQuery::State::Insert;
}

} // namespace

TRewoundPage::TRewoundPage(TTubeCatalogue *catalogue, QWidget *parent)
    : TPage(parent), m_ui(std::make_unique<Ui::TRewoundPage>()), m_catalogue(catalogue)
{
    m_ui->setupUi(this);

    qryRewindCyInfo = new TSqlQuery(this);
    qryRewindCyInfo->setObjectName(QStringLiteral("qryRewindCyInfo"));
    qryRewindCyInfo->setConnection(fmDM->ErpDB);
    qryRewindCyInfo->setTransaction(fmDM->ErpDBTran);
    qryRewindCyInfo->setApplyUpdatesOnPost(true);
    // Rows are identified by the table's key as the server reports it.
    qryRewindCyInfo->setUpdateTable(QStringLiteral("yt_rewind_cy_info"));
    qryRewindCyInfo->setSQL(QStringLiteral("select * from yt_rewind_cy_info"));
    qryRewindCyInfo->setFieldLabel(kCyNo, QStringLiteral("倒筒批号"));
    qryRewindCyInfo->setFieldLabel(kCySpec, QStringLiteral("规格"));
    qryRewindCyInfo->setFieldLabel(kNylonAttr, QStringLiteral("锦纶特性"));

    m_ui->DBGrid1->setDataSet(qryRewindCyInfo, {{kCyNo, QString(), 200, Qt::AlignLeft | Qt::AlignVCenter}});
    m_ui->DBGrid1->setReadOnly(true);
    m_ui->DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->DBGrid1->horizontalHeader()->hide();

    TDBNavigator *nav = m_ui->dbnRewindCyInfo;
    nav->setDataSet(qryRewindCyInfo);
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
    m_ui->dcbxRewPTCodeS->setDataField(qryRewindCyInfo, kCodeS);
    m_ui->DBText3->setDataField(qryRewindCyInfo, kWeightS);
    m_ui->dcbxRewPTCodeZ->setDataField(qryRewindCyInfo, kCodeZ);
    m_ui->DBText5->setDataField(qryRewindCyInfo, kWeightZ);
    for (TDBComboBox *picker : {m_ui->dcbxRewPTCodeS, m_ui->dcbxRewPTCodeZ})
        picker->setProperty("tag", 0);

    connectControls();
}

TRewoundPage::~TRewoundPage() = default;

void TRewoundPage::connectControls()
{
    TSqlQuery *q = qryRewindCyInfo;
    q->addHook(TSqlQuery::Event::AfterOpen, this, [](TSqlQuery *ds) { commitQuery(ds); });
    q->addHook(TSqlQuery::Event::AfterPost, this, [](TSqlQuery *ds) { commitQuery(ds); });
    // A refresh reads on the shared transaction too; committing ends it so no snapshot lingers.
    q->addHook(TSqlQuery::Event::AfterRefresh, this, [](TSqlQuery *ds) { commitQuery(ds); });
    q->addHook(TSqlQuery::Event::AfterDelete, this, [this](TSqlQuery *ds) { qryRewindCyInfoAfterDelete(ds); });
    q->addHook(TSqlQuery::Event::BeforePost, this, [this](TSqlQuery *ds) { qryRewindCyInfoBeforePost(ds); });
    q->addHook(TSqlQuery::Event::AfterScroll, this, [this](TSqlQuery *ds) { qryRewindCyInfoAfterScroll(ds); });
    q->addHook(TSqlQuery::Event::AfterCancel, this, [this](TSqlQuery *ds) { qryRewindCyInfoAfterScroll(ds); });
    connect(q, &TSqlQuery::stateChanged, this, &TRewoundPage::dsRewindCyInfoStateChange);
    q->setUpdateErrorHandler(this, [this](TSqlQuery *dataSet, const EDatabaseError &e, TSqlQuery::UpdateKind) {
        m_writeRefused = true;
        DatasetUpdateError(this, dataSet, e);
    });

    connect(m_ui->sbtSelectCyNoList, &QPushButton::clicked, this,
            [this] { guarded([&] { sbtSelectCyNoListClick(); }); });
    for (TDBComboBox *picker : {m_ui->dcbxRewPTCodeS, m_ui->dcbxRewPTCodeZ}) {
        picker->installEventFilter(this);
        const auto lookUp = [this, picker] { guarded([&] { RewPTCodeEditingDone(picker); }); };
        connect(picker, &TDBComboBox::editingDone, this, lookUp);
        connect(picker, &TDBComboBox::selected, this, lookUp);
    }
    callOnEnter(m_ui->leFastLocateRewCyNo, [this] {
        QChar c(13);
        leFastLocateRewCyNoKeyPress(c);
    });
}

bool TRewoundPage::eventFilter(QObject *watched, QEvent *event)
{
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

bool TRewoundPage::catalogueWeight(const QString &code, int *weight) const
{
    return m_catalogue->locateTube(code, weight);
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
    qryRewindCyInfo->updateRecord();
    if (!editing(qryRewindCyInfo) || !qryRewindCyInfo->modified())
        return true;
    switch (Dialogs().question(QStringLiteral("倒筒批号信息有变动，需要保存吗？"),
                               {TDialogs::Button::Yes, TDialogs::Button::No, TDialogs::Button::Cancel}, {},
                               TDialogs::Icon::Information)) {
    case TDialogs::Button::Cancel: return false;
    case TDialogs::Button::Yes:
        // A refused write was reported and the page is re-read: the user stays to see it.
        m_writeRefused = false;
        qryRewindCyInfo->post();
        return !m_writeRefused;
    case TDialogs::Button::No: qryRewindCyInfo->cancel(); return true;
    default: return true; // any other answer leaves the close as it was
    }
}

void TRewoundPage::buildPTCodeList(TDBComboBox *Sender)
{
    if (Sender->property("tag").toInt() != 0)
        return;
    const QStringList codes = catalogueCodes();
    for (TDBComboBox *picker : {m_ui->dcbxRewPTCodeS, m_ui->dcbxRewPTCodeZ}) {
        picker->setItems(codes);
        picker->setProperty("tag", 1);
    }
}

void TRewoundPage::RewPTCodeEditingDone(TDBComboBox *Sender)
{
    if (!editing(qryRewindCyInfo))
        return;
    const QString field = Sender->dataLink()->fieldName();
    if (field == kCodeS)
        lookUpWeight(kWeightS, Sender->currentText());
    else if (field == kCodeZ)
        lookUpWeight(kWeightZ, Sender->currentText());
}

void TRewoundPage::lookUpWeight(const QString &weightField, const QString &code)
{
    int weight = 0;
    if (catalogueWeight(trimBlanks(code), &weight))
        qryRewindCyInfo->setFieldValue(weightField, weight);
    else
        qryRewindCyInfo->setFieldValue(weightField, QVariant());
}

void TRewoundPage::qryRewindCyInfoBeforePost(TSqlQuery *DataSet)
{
    // A code typed and posted at once (the save button, a page change, closing the window) has not
    // been looked up yet: every code changed in this edit gets its catalogue weight before the row
    // is written, so that what is stored is what the screen then shows.
    for (const auto &[codeField, weightField] : {std::pair{kCodeS, kWeightS}, std::pair{kCodeZ, kWeightZ}}) {
        const QVariant code = DataSet->fieldValue(codeField);
        if (!sameValue(code, DataSet->oldFieldValue(codeField)))
            lookUpWeight(weightField, code.toString());
    }
    if (DataSet->fieldValue(kDoubleCovered).toInt() == 0)
        return;
    DataSet->setFieldValue(kCodeZ, DataSet->fieldValue(kCodeS).toString());
    DataSet->setFieldValue(kWeightZ, DataSet->fieldValue(kWeightS));
}

void TRewoundPage::qryRewindCyInfoAfterScroll(TSqlQuery *DataSet)
{
    m_ui->lbxOriCyNo->clear();
    bool doubleCovered = false;
    if (!DataSet->isEmpty() || DataSet->state() == TSqlQuery::State::Insert) {
        m_ui->lbxOriCyNo->addItems(oriCyNoLines(DataSet->fieldValue(kOriCyNo).toString()));
        doubleCovered = DataSet->fieldValue(kDoubleCovered).toInt() != 0;
    }
    showTubeGroups(doubleCovered);
}

void TRewoundPage::showTubeGroups(bool doubleCovered)
{
    m_ui->gbxRewindedCYTwistS->setTitle(doubleCovered ? QStringLiteral("纸管") : QStringLiteral("S捻纸管"));
    m_ui->gbxRewindedCYTwistZ->setVisible(!doubleCovered);
}

void TRewoundPage::qryRewindCyInfoAfterDelete(TSqlQuery *DataSet)
{
    // The deletion is written at once; committing it keeps it when the program ends.
    commitQuery(DataSet);
    informReopenIfEmpty(this, DataSet);
}

void TRewoundPage::dsRewindCyInfoStateChange(TSqlQuery::State State)
{
    if (State == TSqlQuery::State::Browse)
        m_ui->leFastLocateRewCyNo->setFocus();
    else if (State == TSqlQuery::State::Insert)
        m_ui->deRewCyNo->setFocus();
}

void TRewoundPage::leFastLocateRewCyNoKeyPress(QChar &Key)
{
    if (Key != QChar(13))
        return;
    Key = QChar(0);
    const QString text = trimBlanks(m_ui->leFastLocateRewCyNo->text());
    if (text.isEmpty())
        return;
    if (!qryRewindCyInfo->locate(kCyNo, text, TSqlQuery::CaseInsensitive | TSqlQuery::PartialKey))
        Dialogs().message(QStringLiteral("没有找到"));
}

void TRewoundPage::sbtSelectCyNoListClick()
{
    if (!qryRewindCyInfo->active())
        return;
    QStringList cyNos;
    for (int row = 0; row < m_ui->lbxOriCyNo->count(); ++row)
        cyNos << m_ui->lbxOriCyNo->item(row)->text();
    {
        TdlgCyNoSelector dialog;
        if (!dialog.editCyNoList(cyNos))
            return;
    }
    const QString text = oriCyNoText(cyNos);
    // The table keeps at most 4096 characters; a longer list would be cut short or refused at
    // posting, so it is refused here, before the record is touched.
    const qsizetype length = text.toUcs4().size();
    if (length > OriCyNoMaxChars) {
        Dialogs().message(QStringLiteral("所选源包覆批号共需%1个字符，超过了最多能保存的%2个字符，请减少所选的批号。")
                              .arg(length)
                              .arg(OriCyNoMaxChars),
                          {}, TDialogs::Icon::Warning);
        return;
    }

    // The first source's sheet is read before the record is touched: what it gives must fit the
    // record's columns, or the sources are not taken and the record stays as the user left it.
    std::optional<TCyTechInfo> sheet;
    if (!cyNos.isEmpty()) {
        TWaitCursor wait;
        sheet.emplace();
        if (!sheet->LoadByCyNo(cyNos.first()))
            sheet.reset(); // no process sheet: specification, nylon attribute and covering type stay
    }
    QString nylonAttr;
    if (sheet) {
        nylonAttr = sheet->NylonAttr();
        if (!fitsColumn(kCySpec, QStringLiteral("规格"), sheet->spec, cyNos.first()) ||
            !fitsColumn(kNylonAttr, QStringLiteral("锦纶特性"), nylonAttr, cyNos.first()))
            return;
    }

    if (!editing(qryRewindCyInfo))
        qryRewindCyInfo->edit(); // on an empty list this starts a new record
    m_ui->lbxOriCyNo->clear();
    m_ui->lbxOriCyNo->addItems(cyNos);
    qryRewindCyInfo->setFieldValue(kOriCyNo, text);
    if (!sheet)
        return;
    qryRewindCyInfo->setFieldValue(kDoubleCovered, sheet->is_double_covered ? 1 : 0);
    qryRewindCyInfo->setFieldValue(kCySpec, sheet->spec);
    qryRewindCyInfo->setFieldValue(kNylonAttr, nylonAttr);
    // The tube groups follow the covering type at once.
    showTubeGroups(sheet->is_double_covered);
}

bool TRewoundPage::fitsColumn(const QString &field, const QString &label, const QString &value, const QString &cyNo)
{
    const int maxChars = qryRewindCyInfo->fieldMaxChars(field);
    const qsizetype length = value.toUcs4().size();
    if (maxChars <= 0 || length <= maxChars)
        return true;
    Dialogs().message(QStringLiteral("批号 %1 的工艺单中的%2“%3”有%4个字符，超过了倒筒批号表最多能保存的%5个字符。"
                                     "所选的源包覆批号没有采用，当前记录没有改变。")
                          .arg(cyNo, label, value, QString::number(length), QString::number(maxChars)),
                      {}, TDialogs::Icon::Warning);
    return false;
}

QString TRewoundPage::oriCyNoText(const QStringList &cyNos)
{
    QString text;
    for (const QString &cyNo : cyNos)
        text += cyNo + QStringLiteral("\r\n");
    return text;
}

QStringList TRewoundPage::oriCyNoLines(const QString &text) { return splitLines(text); }
