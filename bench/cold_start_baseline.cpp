// The floor of a cold start: a bare Qt window that connects with the same driver and client library,
// selects the catalogue into a table view and paints it, then says "ready" on standard output.
#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"));
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(qEnvironmentVariableIntValue("TK_TEST_ERP_PORT"));
    db.setDatabaseName(QStringLiteral("newcrm"));
    db.setUserName(QStringLiteral("root"));
    db.setPassword(qEnvironmentVariable("ERP_PASSWORD", QStringLiteral("58`58`5`")));
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=300"));
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQueryModel model;
    model.setQuery(QStringLiteral("select * from yt_paper_tube order by pt_code"), db);
    QTableView view;
    view.setModel(&model);
    view.resize(1133, 646);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    view.repaint();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
