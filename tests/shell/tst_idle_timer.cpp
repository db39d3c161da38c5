// The idle timer and the user-input watch, driven by synthetic input on a real (offscreen) widget.

#include "shell/idle_timer.h"

#include "base/user_input_watcher.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int kIntervalMs = 250;
constexpr int kInputEveryMs = 20;

// One user action of the given kind; step varies the position so that every move really moves.
void giveInput(const QString &kind, QWidget *widget, int step)
{
    const QPoint pos(5 + (step % 2) * 10, 5);
    if (kind == QStringLiteral("key"))
        QTest::keyClick(widget, Qt::Key_A);
    else if (kind == QStringLiteral("click"))
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
    else if (kind == QStringLiteral("move"))
        // Through the window: the widget's overload moves the system's cursor and leaves the move
        // event to the system, which wine on a bare X display never sends; this one goes the way the
        // system's own events go.
        QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), pos));
    else
        QFAIL("unknown input kind");
}

// Runs a real event loop (the application becomes idle between events) for the given time,
// with user input every few milliseconds when a kind is given. The program's own work goes on
// meanwhile (a repaint every few milliseconds); it is not input and must not hold the timer back.
void runFor(int ms, QWidget *widget, const QString &inputKind = {})
{
    QEventLoop loop;
    QTimer work;
    QObject::connect(&work, &QTimer::timeout, widget, [widget] { widget->update(); });
    work.start(15);
    QTimer input;
    int step = 0;
    if (!inputKind.isEmpty()) {
        // The first input at once: a tick already due from before must not count as one during input.
        giveInput(inputKind, widget, step);
        QObject::connect(&input, &QTimer::timeout, widget, [&] { giveInput(inputKind, widget, ++step); });
        input.start(kInputEveryMs);
    }
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestIdleTimer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ticksOnlyWhileIdle_data();
    void ticksOnlyWhileIdle();
    void switchedOffForGoodWhileTicking();
    void watcherReportsUserInputOnly_data();
    void watcherReportsUserInputOnly();

private:
    QLineEdit *m_edit = nullptr;
};

void TestIdleTimer::init()
{
    m_edit = new QLineEdit;
    m_edit->setGeometry(50, 50, 200, 30);
    m_edit->show();
    m_edit->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_edit));
}

void TestIdleTimer::cleanup()
{
    delete m_edit;
    m_edit = nullptr;
}

void TestIdleTimer::ticksOnlyWhileIdle_data()
{
    QTest::addColumn<bool>("autoEnabled");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ticksWhileIdle");
    QTest::addColumn<bool>("ticksDuringInput");

    QTest::newRow("self-arming, keys") << true << false << "key" << true << false;
    QTest::newRow("self-arming, clicks") << true << false << "click" << true << false;
    QTest::newRow("self-arming, mouse moves") << true << false << "move" << true << false;
    QTest::newRow("plain timer ignores input") << false << true << "key" << true << true;
    QTest::newRow("off for good") << false << false << "key" << false << false;
}

void TestIdleTimer::ticksOnlyWhileIdle()
{
    QFETCH(bool, autoEnabled);
    QFETCH(bool, enabled);
    QFETCH(QString, input);
    QFETCH(bool, ticksWhileIdle);
    QFETCH(bool, ticksDuringInput);

    TIdleTimer timer;
    QVERIFY(!timer.isEnabled()); // off at start
    timer.setInterval(kIntervalMs);
    timer.setAutoEnabled(autoEnabled);
    timer.setEnabled(enabled);
    QCOMPARE(timer.isActive(), enabled);
    QSignalSpy ticks(&timer, &TIdleTimer::timeout);

    // Idle, then busy with input for several intervals, then idle again.
    const auto expectTicks = [&](bool expected, const char *phase) {
        if (expected)
            QVERIFY2(ticks.count() >= 2, phase);
        else
            QVERIFY2(ticks.count() == 0, phase);
        ticks.clear();
    };
    runFor(4 * kIntervalMs, m_edit);
    expectTicks(ticksWhileIdle, "first idle phase");
    if (QTest::currentTestFailed())
        return;
    runFor(5 * kIntervalMs, m_edit, input);
    expectTicks(ticksDuringInput, "input phase");
    if (QTest::currentTestFailed())
        return;
    runFor(4 * kIntervalMs, m_edit);
    expectTicks(ticksWhileIdle, "idle phase after input");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(timer.isEnabled(), ticksWhileIdle);
}

void TestIdleTimer::switchedOffForGoodWhileTicking()
{
    TIdleTimer timer;
    timer.setInterval(kIntervalMs);
    timer.setAutoEnabled(true);
    QSignalSpy ticks(&timer, &TIdleTimer::timeout);
    QVERIFY(ticks.wait(10 * kIntervalMs));
    QVERIFY(timer.isActive());

    timer.setAutoEnabled(false);
    timer.setEnabled(false);
    QVERIFY(!timer.isActive());
    ticks.clear();
    runFor(3 * kIntervalMs, m_edit, QStringLiteral("key"));
    runFor(4 * kIntervalMs, m_edit);
    QCOMPARE(ticks.count(), 0);
    QVERIFY(!timer.isEnabled());
}

void TestIdleTimer::watcherReportsUserInputOnly_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("reported");

    QTest::newRow("key") << "key" << true;
    QTest::newRow("click") << "click" << true;
    QTest::newRow("mouse move") << "move" << true;
    QTest::newRow("key event sent by the program") << "program key" << false;
    QTest::newRow("resize and repaint") << "resize" << false;
}

void TestIdleTimer::watcherReportsUserInputOnly()
{
    QFETCH(QString, action);
    QFETCH(bool, reported);

    TUserInputWatcher watcher;
    QSignalSpy input(&watcher, &TUserInputWatcher::userInput);
    if (action == QStringLiteral("program key")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
        QCoreApplication::sendEvent(m_edit, &press);
        QCOMPARE(m_edit->text(), QStringLiteral("b")); // the event arrived, yet it is not user input
    } else if (action == QStringLiteral("resize")) {
        m_edit->resize(220, 40);
        m_edit->repaint();
    } else {
        // Twice, at two places: a move to where the cursor already is (the previous case's click
        // left it there) is no move, and Qt drops it.
        giveInput(action, m_edit, 0);
        giveInput(action, m_edit, 1);
    }
    QCoreApplication::processEvents();
    QCOMPARE(input.count() > 0, reported);
}

QTEST_MAIN(TestIdleTimer)
#include "tst_idle_timer.moc"
