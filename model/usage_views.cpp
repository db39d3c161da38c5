/*
 * Holds the SQL of the usage views and of the tube history as lists of lines, together with the
 * field lists for the exports. The views' column aliases come from UsageField, so a statement and
 * the code that looks a column up by name share one spelling. The current view derives its columns
 * from the JSON parameters in ct_technology, while both histories read the stored rows of
 * yt_paper_tube_usage.
 */
#include "model/usage_views.h"

using namespace UsageField;

QStringList CurrentUsageSql()
{
    // A twist shows its colour and weight only under a condition: p302 = '1' fills both sides,
    // otherwise p294 = '1' fills S and p300 = '2' fills Z. With p302 = '0', p294 = '1' and p300 =
    // '1', S is filled and Z is NULL. A NULL p302 makes the comparison NULL, which IF takes as
    // false, hence 单包.
    return {
        QStringLiteral("SELECT T.batch_num AS `%1`").arg(BatchNum),
        QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1', '双包', '单包') AS `%1`").arg(Covering),
        QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1' or fnJsonValue(parameters_json, 'p294')='1', "
                       "fnJsonValue(parameters_json, 'p29'), NULL) AS `%1`")
            .arg(SColor),
        QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1' or fnJsonValue(parameters_json, 'p294')='1', "
                       "fnJsonValue(parameters_json, 'p320'), NULL) AS `%1`")
            .arg(SWeight),
        QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1' or fnJsonValue(parameters_json, 'p300')='2', "
                       "fnJsonValue(parameters_json, 'p299'), NULL)  AS `%1`")
            .arg(ZColor),
        QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1' or fnJsonValue(parameters_json, 'p300')='2', "
                       "fnJsonValue(parameters_json, 'p321'), NULL) AS `%1`")
            .arg(ZWeight),
        QStringLiteral("FROM ct_technology T"),
        QStringLiteral("ORDER BY T.batch_num;"),
        QString(),
    };
}

QStringList TechHistorySql()
{
    return {
        QStringLiteral("SELECT cy_no as `%1`, apply_date as `%2`").arg(BatchNum, ApplyDate),
        QStringLiteral("  , if(double_covered=1, '双包', '单包') AS `%1`").arg(Covering),
        QStringLiteral("  , pt_code_s AS `%1`").arg(SColor),
        QStringLiteral("  , pt_weight_s AS `%1`").arg(SWeight),
        QStringLiteral("  , pt_code_z AS `%1`").arg(ZColor),
        QStringLiteral("  , pt_weight_z AS `%1`").arg(ZWeight),
        QStringLiteral("  , rec_time as `%1`").arg(RecTime),
        QStringLiteral("FROM yt_paper_tube_usage"),
        QString(),
        QString(),
    };
}

QStringList TubeHistorySql()
{
    // A double-covered row gives one line, with the S weight if the tube is on both sides. A
    // single-covered row with the tube on both sides gives two lines, one per twist.
    return {
        QStringLiteral("SELECT * FROM ("),
        QStringLiteral("SELECT T.apply_date AS `启用日期`, CONCAT(T.cy_no, '*无捻') AS `批号*捻向`, "
                       "IF(T.pt_code_s=:pt_code, T.pt_weight_s, T.pt_weight_z) AS `纸管克重`"),
        QStringLiteral("FROM yt_paper_tube_usage T"),
        QStringLiteral("WHERE T.double_covered=1 AND (T.pt_code_s=:pt_code OR T.pt_code_z=:pt_code)"),
        QStringLiteral("UNION"),
        QStringLiteral(
            "SELECT T.apply_date AS `启用日期`, CONCAT(cy_no, '*S捻') AS `批号*捻向`, T.pt_weight_s AS `纸管克重`"),
        QStringLiteral("FROM yt_paper_tube_usage T"),
        QStringLiteral("WHERE T.double_covered=0 AND T.pt_code_s=:pt_code"),
        QStringLiteral("UNION"),
        QStringLiteral(
            "SELECT T.apply_date AS `启用日期`, CONCAT(cy_no, '*Z捻') AS `批号*捻向`, T.pt_weight_z AS `纸管克重`"),
        QStringLiteral("FROM yt_paper_tube_usage T"),
        QStringLiteral("WHERE T.double_covered=0 AND T.pt_code_z=:pt_code"),
        QStringLiteral(") X"),
        QStringLiteral("ORDER BY X.`启用日期`"),
        QString(),
    };
}

// The order must match the columns of CurrentUsageLayout after the row number.
QStringList CurrentUsageExportFields() { return {BatchNum, Covering, SColor, SWeight, ZColor, ZWeight}; }

// Likewise for TechHistoryLayout, where the date follows the batch number.
QStringList TechHistoryExportFields() { return {BatchNum, ApplyDate, Covering, SColor, SWeight, ZColor, ZWeight}; }
