// The usage views' statements, line by line as the server gets them.
#include "model/usage_views.h"

#include <QTest>

// Compares the SQL as text only; no server is asked, so a pass says nothing about whether the
// statements run.
class TestUsageViews : public QObject
{
    Q_OBJECT
private slots:
    void statementsAsWritten();
    void tubeHistoryAsWritten();
};

void TestUsageViews::statementsAsWritten()
{
    // Opening shared by the four tube columns, cut off just before the second key. With the first
    // ending added it yields p29 if p302 or p294 is '1', otherwise NULL.
    const QString s = QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1' or fnJsonValue(parameters_json, ");
    // One list entry per line, with an empty one at the end. Blanks count too, such as the two
    // before AS in the p299 column.
    QCOMPARE(CurrentUsageSql(),
             (QStringList{
                 QStringLiteral("SELECT T.batch_num AS `批号`"),
                 QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1', '双包', '单包') AS `单/双包`"),
                 s + QStringLiteral("'p294')='1', fnJsonValue(parameters_json, 'p29'), NULL) AS `S捻纸管颜色`"),
                 s + QStringLiteral("'p294')='1', fnJsonValue(parameters_json, 'p320'), NULL) AS `S捻纸管克重`"),
                 s + QStringLiteral("'p300')='2', fnJsonValue(parameters_json, 'p299'), NULL)  AS `Z捻纸管颜色`"),
                 s + QStringLiteral("'p300')='2', fnJsonValue(parameters_json, 'p321'), NULL) AS `Z捻纸管克重`"),
                 QStringLiteral("FROM ct_technology T"),
                 QStringLiteral("ORDER BY T.batch_num;"),
                 QString(),
             }));
    // This statement ends with two empty entries and has neither an ORDER BY nor a semicolon.
    QCOMPARE(TechHistorySql(), (QStringList{
                                   QStringLiteral("SELECT cy_no as `批号`, apply_date as `启用日期`"),
                                   QStringLiteral("  , if(double_covered=1, '双包', '单包') AS `单/双包`"),
                                   QStringLiteral("  , pt_code_s AS `S捻纸管颜色`"),
                                   QStringLiteral("  , pt_weight_s AS `S捻纸管克重`"),
                                   QStringLiteral("  , pt_code_z AS `Z捻纸管颜色`"),
                                   QStringLiteral("  , pt_weight_z AS `Z捻纸管克重`"),
                                   QStringLiteral("  , rec_time as `录入时间`"),
                                   QStringLiteral("FROM yt_paper_tube_usage"),
                                   QString(),
                                   QString(),
                               }));
}

// The catalogue page's history of one tube kind, joined by line breaks with an empty last line.
void TestUsageViews::tubeHistoryAsWritten()
{
    // Both tubes of a double-covered record are tested in one SELECT, and the S side wins: with
    // the wanted code on both sides and weights 30 and 28, only 30 is listed. A single-covered
    // record matching on both sides gives two rows, since the suffixes *S捻 and *Z捻 differ and
    // UNION drops only identical rows. Joining the list first means the comparison sees the line
    // breaks but not how the lines are split into entries.
    QCOMPARE(TubeHistorySql().join(QLatin1Char('\n')),
             QStringLiteral("SELECT * FROM (\n"
                            "SELECT T.apply_date AS `启用日期`, CONCAT(T.cy_no, '*无捻') AS `批号*捻向`, "
                            "IF(T.pt_code_s=:pt_code, T.pt_weight_s, T.pt_weight_z) AS `纸管克重`\n"
                            "FROM yt_paper_tube_usage T\n"
                            "WHERE T.double_covered=1 AND (T.pt_code_s=:pt_code OR T.pt_code_z=:pt_code)\n"
                            "UNION\n"
                            "SELECT T.apply_date AS `启用日期`, CONCAT(cy_no, '*S捻') AS `批号*捻向`, "
                            "T.pt_weight_s AS `纸管克重`\n"
                            "FROM yt_paper_tube_usage T\n"
                            "WHERE T.double_covered=0 AND T.pt_code_s=:pt_code\n"
                            "UNION\n"
                            "SELECT T.apply_date AS `启用日期`, CONCAT(cy_no, '*Z捻') AS `批号*捻向`, "
                            "T.pt_weight_z AS `纸管克重`\n"
                            "FROM yt_paper_tube_usage T\n"
                            "WHERE T.double_covered=0 AND T.pt_code_z=:pt_code\n"
                            ") X\n"
                            "ORDER BY X.`启用日期`\n"));
}

// Runs without an application object, since only strings are compared.
QTEST_APPLESS_MAIN(TestUsageViews)
#include "tst_usage_views.moc"
