// The default error report: an error that escapes an event handler is shown in a message box with
// its text, and the program goes on.

#include "tests/widgets/fake_dialogs.h"

#include "shell/application.h"

#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "base/app_error.h"

#include <QTest>
#include <QTimer>

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void errorFromATimerIsReportedAndTheLoopGoesOn()
    {
        TFakeDialogs dialogs;
        QTimer::singleShot(0, this, [] { throw EAppError(QStringLiteral("连接已断开")); });
        bool later = false;
        QTimer::singleShot(20, this, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("连接已断开")});
        QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Error);
    }

    // The application object loads Qt's own Chinese texts, whatever the locale of the desktop.
    void qtTextsAreChinese()
    {
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }

    // An error that code below the widgets caught itself (the keep-alive's) reaches the same box.
    void errorCaughtBelowTheWidgetsReachesTheBox()
    {
        TFakeDialogs dialogs;
        reportErrorText(QStringLiteral("与 ERP 数据库的连接已断开。"));
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("与 ERP 数据库的连接已断开。")});
        QCOMPARE(dialogs.messages.first().icon, TDialogs::Icon::Error);
    }

    void guardedReportsAndAnswers()
    {
        TFakeDialogs dialogs;
        QVERIFY(guarded([] {}));
        QVERIFY(!guarded([] { throw EAppError(QStringLiteral("坏了")); }));
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("坏了")});
    }
};

int main(int argc, char **argv)
{
    // As the program's start installs them.
    installErrorReport();
    installEventLoopWaiter();
    qputenv("LANGUAGE", "en_US"); // an English desktop
    TApplication app(argc, argv);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_error_report.moc"
