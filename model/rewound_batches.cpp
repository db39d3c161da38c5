#include "model/rewound_batches.h"

#include "model/cy_tech_info.h"
#include "model/tube_catalogue.h"

#include "database/sql_query.h"
#include "database/sql_values.h"

#include "base/text_lines.h"
#include "base/text_utils.h"

namespace {

using namespace RewoundFields;

void commitIfActive(TSqlQuery *dataSet)
{
    TSqlTransaction *transaction = dataSet->transaction();
    if (transaction && transaction->active())
        transaction->commit();
}

} // namespace

TRewoundBatches::TRewoundBatches(TTubeCatalogue *catalogue, TSqlConnection *connection, TSqlTransaction *transaction,
                                 QObject *parent)
    : QObject(parent), m_catalogue(catalogue), m_qryRewindCyInfo(new TSqlQuery(this))
{
    TSqlQuery *q = m_qryRewindCyInfo;
    q->setObjectName(QStringLiteral("qryRewindCyInfo"));
    q->setConnection(connection);
    q->setTransaction(transaction);
    q->setApplyUpdatesOnPost(true);
    // Rows are identified by the table's key as the server reports it.
    q->setUpdateTable(QStringLiteral("yt_rewind_cy_info"));
    q->setSQL(QStringLiteral("select * from yt_rewind_cy_info"));

    // Every statement of the query ends the shared transaction it started: a written row is kept when
    // the program ends, and a read leaves no snapshot behind it.
    q->addHook(TSqlQuery::Event::AfterOpen, this, commitIfActive);
    q->addHook(TSqlQuery::Event::AfterPost, this, commitIfActive);
    q->addHook(TSqlQuery::Event::AfterRefresh, this, commitIfActive);
    q->addHook(TSqlQuery::Event::AfterDelete, this, commitIfActive);
    q->addHook(TSqlQuery::Event::BeforePost, this, [this](TSqlQuery *ds) { qryRewindCyInfoBeforePost(ds); });
}

void TRewoundBatches::lookUpWeight(const QString &weightField, const QString &code)
{
    int weight = 0;
    if (m_catalogue->locateTube(trimBlanks(code), &weight))
        m_qryRewindCyInfo->setFieldValue(weightField, weight);
    else
        m_qryRewindCyInfo->setFieldValue(weightField, QVariant());
}

void TRewoundBatches::qryRewindCyInfoBeforePost(TSqlQuery *DataSet)
{
    // A code typed and posted at once (the save button, a page change, closing the window) has not
    // been looked up yet.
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

QString TRewoundBatches::oriCyNoText(const QStringList &cyNos)
{
    QString text;
    for (const QString &cyNo : cyNos)
        text += cyNo + QStringLiteral("\r\n");
    return text;
}

QStringList TRewoundBatches::oriCyNoLines(const QString &text) { return splitLines(text); }

qsizetype TRewoundBatches::oriCyNoLength(const QString &text) { return text.toUcs4().size(); }

std::optional<TRewoundSource> TRewoundBatches::readFirstSource(const QStringList &cyNos)
{
    if (cyNos.isEmpty())
        return std::nullopt;
    TCyTechInfo sheet;
    if (!sheet.LoadByCyNo(cyNos.first()))
        return std::nullopt; // no process sheet: specification, nylon attribute and covering type stay
    return TRewoundSource{cyNos.first(), sheet.is_double_covered, sheet.spec, sheet.NylonAttr()};
}

std::optional<TUnfitValue> TRewoundBatches::unfitValue(const TRewoundSource &source) const
{
    for (const auto &[field, value] : {std::pair{kCySpec, source.spec}, std::pair{kNylonAttr, source.nylonAttr}}) {
        const int maxChars = m_qryRewindCyInfo->fieldMaxChars(field);
        const qsizetype length = value.toUcs4().size();
        if (maxChars > 0 && length > maxChars)
            return TUnfitValue{field, value, length, maxChars};
    }
    return std::nullopt;
}

void TRewoundBatches::takeSources(const QString &oriCyNo, const std::optional<TRewoundSource> &source)
{
    TSqlQuery *q = m_qryRewindCyInfo;
    if (q->state() != TSqlQuery::State::Edit && q->state() != TSqlQuery::State::Insert)
        q->edit(); // on an empty list this starts a new record
    q->setFieldValue(kOriCyNo, oriCyNo);
    if (!source)
        return;
    q->setFieldValue(kDoubleCovered, source->doubleCovered ? 1 : 0);
    q->setFieldValue(kCySpec, source->spec);
    q->setFieldValue(kNylonAttr, source->nylonAttr);
}
