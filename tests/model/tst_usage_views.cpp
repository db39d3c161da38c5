// The two usage views' statements, line by line as the server gets them.
#include "model/usage_views.h"

#include <QTest>

class TestUsageViews : public QObject
{
    Q_OBJECT
private slots:
    void statementsAsWritten();
};

void TestUsageViews::statementsAsWritten()
{
    const QString s = QStringLiteral(", IF(fnJsonValue(parameters_json, 'p302')='1' or fnJsonValue(parameters_json, ");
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

QTEST_APPLESS_MAIN(TestUsageViews)
#include "tst_usage_views.moc"
