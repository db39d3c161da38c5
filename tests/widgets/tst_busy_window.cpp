// Waiting for background work in the program: the window keeps painting but takes no input, a box
// raised meanwhile can be answered, and an application that quits meanwhile still waits for the end
// of the work instead of abandoning it.
#include "widgets/dialogs.h"
#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

#include "base/background_work.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>

namespace {

class TPaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

void sleepInBackground(int ms)
{
    runInBackground([ms] { QThread::msleep(static_cast<unsigned long>(ms)); });
}

} // namespace

class TestBusyWindow : public QObject
{
    Q_OBJECT

private slots:
    // The waiting and the error report as the program's start installs them.
    void initTestCase()
    {
        installErrorReport();
        installEventLoopWaiter();
    }
    void keepsPaintingButTakesNoInput();
    void aWaitNobodyHoldsForHoldsTheWindows();
    void aBoxOpenedWhileWaitingCanBeAnswered();
    void errorsOfTheWorkReachTheCaller();
    void closeRequests_data();
    void closeRequests();
    // Last: a quit application runs no event loop any more.
    void workRunsToItsEndWhenTheApplicationQuits();
};

void TestBusyWindow::keepsPaintingButTakesNoInput()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *edit = new QLineEdit(&window);
    auto *canvas = new TPaintCounter;
    canvas->setMinimumSize(50, 50);
    layout->addWidget(edit);
    layout->addWidget(canvas);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // The window-system path of a real key press: it reaches the focused edit when nobody waits.
    QTest::keyClick(window.windowHandle(), Qt::Key_A);
    QCOMPARE(edit->text(), QStringLiteral("a"));
    edit->clear();

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        canvas->update();
    });
    QTimer::singleShot(100, &window, [&] {
        QTest::keyClick(window.windowHandle(), Qt::Key_B);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, edit->geometry().center());
    });
    const int paintsBefore = canvas->paints;
    ticker.start();
    {
        const TBusyWindow busy(&window); // what a page does around a request to the ERP
        sleepInBackground(400);
    }
    ticker.stop();

    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY2(canvas->paints > paintsBefore, "the window did not repaint while waiting");
    QCOMPARE(edit->text(), QString()); // the key typed while waiting was dropped
    QCoreApplication::processEvents();
    QCOMPARE(edit->text(), QString()); // and does not arrive later either

    // Input works again once the wait is over.
    QTest::keyClick(window.windowHandle(), Qt::Key_C);
    QCOMPARE(edit->text(), QStringLiteral("c"));
}

// A wait below the pages that no page holds its window for (a connection made on its first use):
// the windows shown keep painting but take no input, the busy cursor shows, and all is as before
// once the wait is over.
void TestBusyWindow::aWaitNobodyHoldsForHoldsTheWindows()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *edit = new QLineEdit(&window);
    auto *canvas = new TPaintCounter;
    canvas->setMinimumSize(50, 50);
    layout->addWidget(edit);
    layout->addWidget(canvas);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    int ticks = 0;
    bool busyCursor = false;
    QTimer ticker;
    ticker.setInterval(20);
    connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        canvas->update();
        busyCursor =
            busyCursor || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    });
    QTimer::singleShot(100, &window, [&] { QTest::keyClick(window.windowHandle(), Qt::Key_B); });
    const int paintsBefore = canvas->paints;
    ticker.start();
    sleepInBackground(400); // nobody holds the window
    ticker.stop();

    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY2(canvas->paints > paintsBefore, "the window did not repaint while waiting");
    QVERIFY(busyCursor);
    QVERIFY(!QApplication::overrideCursor());
    QCoreApplication::processEvents();
    QCOMPARE(edit->text(), QString()); // the key typed while waiting was dropped

    QTest::keyClick(window.windowHandle(), Qt::Key_C);
    QCOMPARE(edit->text(), QStringLiteral("c"));
}

// A close asked for through the window system (the close button, the system's end) while the
// program waits: dropped, or passed on to the window when its pages answer it themselves.
void TestBusyWindow::closeRequests_data()
{
    QTest::addColumn<bool>("passed");
    QTest::newRow("dropped") << false;
    QTest::newRow("passed on") << true;
}

void TestBusyWindow::closeRequests()
{
    QFETCH(bool, passed);
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool closedWhileWaiting = false;
    QTimer::singleShot(50, &window, [&] {
        window.windowHandle()->close(); // the path of a real close request
        closedWhileWaiting = !window.isVisible();
    });
    {
        const TBusyWindow busy(&window,
                               passed ? TBusyWindow::CloseRequests::Passed : TBusyWindow::CloseRequests::Dropped);
        sleepInBackground(300);
    }
    QCOMPARE(closedWhileWaiting, passed);
    QCOMPARE(window.isVisible(), !passed);
}

// An error box raised by a timer while the program waits (the keep-alive's failing "SELECT 1") is
// answered with a real key press, and the wait then completes.
void TestBusyWindow::aBoxOpenedWhileWaitingCanBeAnswered()
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    setDialogParent(&window); // as in the program: boxes belong to the main window
    const auto unparent = qScopeGuard([] { setDialogParent(nullptr); });

    bool reported = false;
    bool answered = false;
    QTimer::singleShot(50, &window, [&] {
        ReportError(QStringLiteral("保持连接失败")); // modal: returns once the box is answered
        reported = true;
    });
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, &answer, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        answered = true;
    });
    answer.start();
    QElapsedTimer clock;
    clock.start();
    {
        const TBusyWindow busy(&window);
        sleepInBackground(300);
    }
    answer.stop();
    QVERIFY(answered);
    QVERIFY(reported);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// Quitting ends every event loop, the waiting one included; the wait then goes on without one, so
// the work (an update the ERP may already have applied) is never left half done.
void TestBusyWindow::workRunsToItsEndWhenTheApplicationQuits()
{
    std::atomic<bool> done{false};
    QTimer::singleShot(50, qApp, [] { QCoreApplication::quit(); });
    QElapsedTimer clock;
    clock.start();
    runInBackground([&done] {
        QThread::msleep(400);
        done = true;
    });
    QVERIFY(done);
    QVERIFY2(clock.elapsed() >= 390, qPrintable(QString::number(clock.elapsed())));
}

void TestBusyWindow::errorsOfTheWorkReachTheCaller()
{
    QString caught;
    try {
        runInBackground([] { throw std::runtime_error("ERP 没有回答"); });
    } catch (const std::exception &e) {
        caught = QString::fromUtf8(e.what());
    }
    QCOMPARE(caught, QStringLiteral("ERP 没有回答"));
}

QTEST_MAIN(TestBusyWindow)
#include "tst_busy_window.moc"
