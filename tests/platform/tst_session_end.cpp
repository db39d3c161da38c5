// The system's request to end, as the program receives it. On Windows the session's end comes to
// the top-level windows as a question and then a verdict, inside whatever the program waits in:
// while work is busy the question is answered "not yet" and the program is asked to end after its
// work (at every question), and a verdict that calls the end off makes it forget that end;
// otherwise the question lets the end through and the program hears of it at the verdict.

#include "platform/platform.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#if defined(Q_OS_WIN)
#include <QtCore/qt_windows.h>
#else
#include <csignal>
#endif

class TestSessionEnd : public QObject
{
    Q_OBJECT

    int m_asked = 0;
    int m_calledOff = 0;
    bool m_busy = false;

#if defined(Q_OS_WIN)
    static LRESULT send(QWindow &window, UINT message, WPARAM wParam)
    {
        return ::SendMessageW(reinterpret_cast<HWND>(window.winId()), message, wParam, ENDSESSION_LOGOFF);
    }
#endif

private slots:
    void initTestCase()
    {
        Platform::onTerminationRequest([this] { ++m_asked; }, [this] { return m_busy; }, [this] { ++m_calledOff; });
    }

    void init()
    {
        m_asked = 0;
        m_calledOff = 0;
    }

    void whileBusyTheEndIsHeldBack()
    {
        m_busy = true;
#if defined(Q_OS_WIN)
        QWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(send(window, WM_QUERYENDSESSION, 0), LRESULT(FALSE));
        QCOMPARE(m_asked, 1);
        // Windows asks again (another shutdown attempt): still "not yet", and the program is told
        // again (it remembers one end).
        QCOMPARE(send(window, WM_QUERYENDSESSION, 0), LRESULT(FALSE));
        QCOMPARE(m_asked, 2);
        // The session is ended anyway: the work below cannot finish before this answer, so none is
        // waited for (answering at all is what is checked here: a wait would never end).
        QCOMPARE(send(window, WM_ENDSESSION, TRUE), LRESULT(0));
        QCOMPARE(m_asked, 2);
        QCOMPARE(m_calledOff, 0);
#else
        std::raise(SIGTERM);
        QTRY_COMPARE(m_asked, 1);
#endif
    }

    void whenIdleTheQuestionLetsTheEndThrough()
    {
#if !defined(Q_OS_WIN)
        QSKIP("Windows' question and verdict");
#else
        m_busy = false;
        QWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(send(window, WM_QUERYENDSESSION, 0), LRESULT(TRUE));
        QCOMPARE(m_asked, 0);
        // The end called off: nothing for the program to do.
        QCOMPARE(send(window, WM_ENDSESSION, FALSE), LRESULT(0));
        QCOMPARE(m_asked, 0);
        QCOMPARE(m_calledOff, 0);
#endif
    }

    // The user cancels the shutdown that the program held back: Windows' verdict says so to every
    // window; the program forgets the end it was asked for (once) and takes its reason back.
    void aCalledOffEndIsForgotten()
    {
#if !defined(Q_OS_WIN)
        QSKIP("Windows' verdict; SIGTERM is never called off");
#else
        m_busy = true;
        QWindow window;
        QWindow second;
        window.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(send(window, WM_QUERYENDSESSION, 0), LRESULT(FALSE));
        QCOMPARE(send(second, WM_QUERYENDSESSION, 0), LRESULT(FALSE));
        QCOMPARE(m_asked, 2);
        QCOMPARE(send(window, WM_ENDSESSION, FALSE), LRESULT(0));
        QCOMPARE(send(second, WM_ENDSESSION, FALSE), LRESULT(0));
        QCOMPARE(m_calledOff, 1);
        // A new shutdown is held back again, and called off again.
        QCOMPARE(send(window, WM_QUERYENDSESSION, 0), LRESULT(FALSE));
        QCOMPARE(m_asked, 3);
        QCOMPARE(send(window, WM_ENDSESSION, FALSE), LRESULT(0));
        QCOMPARE(m_calledOff, 2);
#endif
    }
};

QTEST_MAIN(TestSessionEnd)
#include "tst_session_end.moc"
