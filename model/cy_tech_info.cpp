/*
 * Turns one row of the batch query into a TCyTechInfo and the record back into the parameters of
 * the usage statement and of the ERP's update request. A lookup runs loadByCyNoWith, then the
 * caller's fetch, takeRecord and readRecord, and it is skipped when the wanted batch is already
 * held. readRecord depends on recordQueryText: the aliases there are the column names it asks for,
 * so a column is added or renamed in both. Weights exist twice, as numbers for the program's own
 * use and as the stored texts in erpParams, because the numbers cannot reproduce each text.
 */
#include "model/cy_tech_info.h"

#include "model/decimal_integer.h"
#include "model/percent_encoding.h"

#include "base/app_error.h"

#include <QMetaType>
#include <QStringList>

namespace {

// The code part is the longest leading run of ASCII letters and digits. A QString index splits
// the same place as the UTF-8 bytes would, because no byte of a multi-byte character is ASCII.
void splitTubeColor(const QString &color, QString &code, QString &rest)
{
    // n ends at the first character that is no ASCII letter or digit: "A12-red" gives code "A12"
    // and rest "-red", while "/" gives an empty code and rest "/". Nothing is dropped, so code +
    // rest is again the text that was read, which TubeColor1() and TubeColor2() rely on.
    qsizetype n = 0;
    while (n < color.size()) {
        const char16_t c = color.at(n).unicode();
        const bool asciiAlnum = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        if (!asciiAlnum)
            break;
        ++n;
    }
    code = color.left(n);
    rest = color.mid(n);
}

QVariant column(const QSqlRecord &record, const QString &name)
{
    // QSqlRecord answers an unknown name with an invalid variant, which would pass for NULL
    // further on. Looking up the index first keeps "column missing" (an error) apart from "value
    // NULL" (a normal sheet).
    const int index = record.indexOf(name);
    if (index < 0)
        throw EAppError(QStringLiteral("工艺单查询结果缺少列 %1").arg(name));
    return record.value(index);
}

QString textColumn(const QSqlRecord &record, const QString &name)
{
    // NULL and an empty text both end up as an empty string here, so the callers cannot tell them
    // apart.
    const QVariant value = column(record, name);
    return value.isNull() ? QString() : value.toString();
}

// The boolean columns are comparisons on the server: 1, 0, or NULL when the key is absent.
bool flagColumn(const QSqlRecord &record, const QString &name)
{
    const QVariant value = column(record, name);
    return !value.isNull() && value.toLongLong() != 0;
}

// Weights are stored as texts; anything that is not a plain decimal integer counts as no weight.
qint32 weightColumn(const QSqlRecord &record, const QString &name)
{
    // "35" gives 35; "36.5", an empty text and NULL all give 0. The text itself survives only in
    // erpParams.
    return parseDecimalInteger(textColumn(record, name)).value_or(0);
}

// A null that still carries its column type, as the NULL values of the usage row need; a default
// QVariant would have no type.
QVariant nullOf(QMetaType::Type type) { return QVariant(QMetaType(type)); }

// A weight as the request carries it: in decimal when it is 1 or more, otherwise empty.
QString weightText(qint32 weight) { return weight >= 1 ? QString::number(weight) : QString(); }

QString planCyNosSql(const QString &whereLine)
{
    // DISTINCT is needed because the join yields a row for each plan detail, and a batch may be on
    // several. whereLine goes into the statement as it is, so pass only fixed text, as both
    // callers do.
    return QStringList{QStringLiteral("SELECT DISTINCT T.batch_num FROM ct_technology T"),
                       QStringLiteral("JOIN ct_plan_detail D ON D.plan_action_technology_id=T.id"),
                       QStringLiteral("JOIN ct_plan P ON P.id=D.plan_id"), whereLine,
                       QStringLiteral("ORDER BY T.batch_num")}
        .join(u'\n');
}

} // namespace

void TCyTechInfo::SetTubeColor1(const QString &color) { splitTubeColor(color, tube_color1_code, tube_color1_rest); }

void TCyTechInfo::SetTubeColor2(const QString &color) { splitTubeColor(color, tube_color2_code, tube_color2_rest); }

// When mt1 is empty, ma1 is ignored too: type and property are taken from the same covering and
// never mixed.
QString TCyTechInfo::NylonAttr() const { return mt1.isEmpty() ? mt2 + ma2 : mt1 + ma1; }

bool TCyTechInfo::loadByCyNoWith(const QString &cyNo, const TRecordFetcher &fetch)
{
    // found is part of the test because a miss resets it, so a batch without a sheet is asked for
    // again each time. A hit does not notice changes made on the server since the sheet was read;
    // ReadByCyNo goes around this test.
    if (found && batch_num == cyNo)
        return true;
    return takeRecord(fetch(cyNo));
}

bool TCyTechInfo::takeRecord(const std::optional<QSqlRecord> &record)
{
    // Only the identity is reset on a miss. The other fields still hold the previous sheet, so
    // check found before using them.
    if (!record) {
        id = 0;
        batch_num.clear();
        found = false;
        return false;
    }
    readRecord(*record);
    return true;
}

void TCyTechInfo::readRecord(const QSqlRecord &record)
{
    // Read everything into a copy first so that a missing column leaves this record untouched.
    TCyTechInfo r;
    r.id = column(record, QStringLiteral("id")).toInt();
    r.batch_num = textColumn(record, QStringLiteral("batch_num"));
    r.spec = textColumn(record, QStringLiteral("spec"));
    r.is_double_covered = flagColumn(record, QStringLiteral("is_double_covered"));
    r.twist1 = textColumn(record, QStringLiteral("twist1"));
    r.mt1 = textColumn(record, QStringLiteral("mt1"));
    r.ma1 = textColumn(record, QStringLiteral("ma1"));
    // The setter splits the colour into its code and rest fields; the unsplit text is read once
    // more for erpParams below.
    r.SetTubeColor1(textColumn(record, QStringLiteral("tube_color1")));
    r.named_tube_weight1 = weightColumn(record, QStringLiteral("named_tube_weight1"));
    r.twist2 = textColumn(record, QStringLiteral("twist2"));
    r.mt2 = textColumn(record, QStringLiteral("mt2"));
    r.ma2 = textColumn(record, QStringLiteral("ma2"));
    r.SetTubeColor2(textColumn(record, QStringLiteral("tube_color2")));
    r.named_tube_weight2 = weightColumn(record, QStringLiteral("named_tube_weight2"));
    r.is_hpw = flagColumn(record, QStringLiteral("is_hpw"));
    r.weight_ranges = textColumn(record, QStringLiteral("weight_ranges"));
    // The weights are read here as texts, not taken from the numbers above: a stored "36.5" leaves
    // named_tube_weight1 at 0 but stays "36.5" here. The order is p29, p320, p299, p321, p319, the
    // same as in techParams().
    r.erpParams = {textColumn(record, QStringLiteral("tube_color1")),
                   textColumn(record, QStringLiteral("named_tube_weight1")),
                   textColumn(record, QStringLiteral("tube_color2")),
                   textColumn(record, QStringLiteral("named_tube_weight2")), r.weight_ranges};
    r.found = true;
    *this = r;
}

QString TCyTechInfo::recordQueryText()
{
    static const struct
    {
        // The name under which readRecord looks the column up; an alias it does not find there
        // makes it throw.
        const char *alias;
        // ELT picks by position: 1 gives 'S', 2 gives 'Z', and any other value gives NULL, which
        // is read as an empty twist. Such a covering counts as neither S nor Z.
        const char *expression;
    } columns[] = {
        {"is_double_covered", "fnJsonValue(t.parameters_json, 'p302') <> 0"},
        {"twist1", "ELT(fnJsonValue(t.parameters_json, 'p294'), 'S', 'Z')"},
        {"mt1", "fnConfigStr('原料类型', fnJsonValue(t.parameters_json, 'p303'))"},
        {"ma1", "fnConfigStr('原料特性', fnJsonValue(t.parameters_json, 'p304'))"},
        {"tube_color1", "fnJsonValue(t.parameters_json, 'p29')"},
        {"named_tube_weight1", "fnJsonValue(t.parameters_json, 'p320')"},
        {"twist2", "ELT(fnJsonValue(t.parameters_json, 'p300'), 'S', 'Z')"},
        {"mt2", "fnConfigStr('原料类型', fnJsonValue(t.parameters_json, 'p305'))"},
        {"ma2", "fnConfigStr('原料特性', fnJsonValue(t.parameters_json, 'p306'))"},
        {"tube_color2", "fnJsonValue(t.parameters_json, 'p299')"},
        {"named_tube_weight2", "fnJsonValue(t.parameters_json, 'p321')"},
        {"is_hpw", "RIGHT(fnJsonValue(t.parameters_json, 'p34'), 2)='+3'"},
        {"weight_ranges", "fnJsonValue(t.parameters_json, 'p319')"},
    };
    QStringList lines{QStringLiteral("SELECT t.id, t.batch_num, t.spec")};
    // Both texts go into one arg() call, so a percent sign in an expression is not taken for the
    // second placeholder. fromUtf8 is needed for the Chinese literals.
    for (const auto &c : columns)
        lines << QStringLiteral("\t, %1 AS %2").arg(QString::fromUtf8(c.expression), QString::fromUtf8(c.alias));
    lines << QStringLiteral("FROM ct_technology t") << QStringLiteral("WHERE t.batch_num = :batch_num");
    return lines.join(u'\n');
}

QString TCyTechInfo::latestPlanCyNosSql()
{
    // The latest plan is the one with the highest id, whatever its date. If there is no plan,
    // max(id) is NULL, the comparison matches nothing and the list is empty.
    return QStringList{QStringLiteral("SELECT DISTINCT T.batch_num FROM ct_plan_detail D"),
                       QStringLiteral("JOIN ct_technology T ON T.id=D.plan_action_technology_id"),
                       QStringLiteral("WHERE D.plan_id = (SELECT max(id) FROM ct_plan P)"),
                       QStringLiteral("ORDER BY T.batch_num")}
        .join(u'\n');
}

// CURDATE() is the database server's date, so the clock of this computer has no influence on which
// plan is today's.
QString TCyTechInfo::todayPlanCyNosSql() { return planCyNosSql(QStringLiteral("WHERE P.date_time=CURDATE()")); }

QString TCyTechInfo::tomorrowPlanCyNosSql()
{
    return planCyNosSql(QStringLiteral("WHERE P.date_time=CURDATE() + INTERVAL 1 DAY"));
}

QString TCyTechInfo::allCyNosSql() { return QStringLiteral("SELECT batch_num FROM ct_technology ORDER BY batch_num"); }

QString TCyTechInfo::tubeUsageStatementText()
{
    // REPLACE removes a row with the same primary or unique key before inserting, so a repeated
    // save does not fail on a duplicate. Date and time are the server's. The placeholder names
    // must match the keys of tubeUsageParams().
    return QStringLiteral("REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, pt_code_s, "
                          "pt_weight_s, pt_code_z, pt_weight_z, rec_time)\n"
                          "VALUES(:cy_no, CURDATE(), :double_covered, :pt_code_s, :pt_weight_s, :pt_code_z, "
                          ":pt_weight_z, NOW())");
}

QVariantMap TCyTechInfo::tubeUsageParams() const
{
    // The S columns take covering 1 and the Z columns covering 2. With twist1 "S", twist2 empty, a
    // single covering and weight 35, :pt_code_s is the first colour, :pt_weight_s is 35 and both Z
    // values are NULL. A double-covered sheet fills both sides whatever its twists.
    const bool usesS = usesSTube();
    const bool usesZ = usesZTube();
    QVariantMap params;
    // The keys keep the colon; SaveTubeUsage and the journal's usageObject both cut off the first
    // character, so a key without it would lose a letter.
    params.insert(QStringLiteral(":cy_no"), batch_num);
    params.insert(QStringLiteral(":double_covered"), is_double_covered ? 1 : 0);
    params.insert(QStringLiteral(":pt_code_s"), usesS ? QVariant(TubeColor1()) : nullOf(QMetaType::QString));
    params.insert(QStringLiteral(":pt_weight_s"),
                  usesS && named_tube_weight1 != 0 ? QVariant(named_tube_weight1) : nullOf(QMetaType::Int));
    params.insert(QStringLiteral(":pt_code_z"), usesZ ? QVariant(TubeColor2()) : nullOf(QMetaType::QString));
    params.insert(QStringLiteral(":pt_weight_z"),
                  usesZ && named_tube_weight2 != 0 ? QVariant(named_tube_weight2) : nullOf(QMetaType::Int));
    return params;
}

TTechParams TCyTechInfo::techParams() const
{
    // Built from the numbers, so the result can differ from erpParams for an unedited sheet: "015"
    // becomes "15", and "36.5" becomes empty.
    return {TubeColor1(), weightText(named_tube_weight1), TubeColor2(), weightText(named_tube_weight2), weight_ranges};
}

QByteArray TCyTechInfo::updateRequestQuery() const { return updateRequestQuery(techParams()); }

QByteArray TCyTechInfo::updateRequestQuery(const TTechParams &params) const
{
    // Empty values are sent as well, as in "&p320=&p299=", so all five parameters are in each
    // request. The values are percent-encoded because a "&" or "#" in one would otherwise end it
    // early.
    return "?tech_id=" + QByteArray::number(id) + "&p29=" + percentEncode(params.p29) +
           "&p320=" + percentEncode(params.p320) + "&p299=" + percentEncode(params.p299) +
           "&p321=" + percentEncode(params.p321) + "&p319=" + percentEncode(params.p319);
}

QByteArray TCyTechInfo::updateRequestTarget() const { return updateRequestTarget(techParams()); }

QByteArray TCyTechInfo::updateRequestTarget(const TTechParams &params) const
{
    return "/crontab/updatetechparam" + updateRequestQuery(params);
}
