// The hold on an end the system asks for: carried out at once without a hold, else from the event
// loop once no hold lives, also when the next hold begins before the event loop runs again.
#include "base/system_end_hold.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

class TestEndHold : public QObject
{
    Q_OBJECT

    int m_ends = 0;
    std::function<void()> counted()
    {
        return [this] { ++m_ends; };
    }

private slots:
    void init()
    {
        m_ends = 0;
        QCoreApplication::processEvents();
        QVERIFY(!TSystemEndHold::isHolding());
        QVERIFY(!TSystemEndHold::isEndPending());
    }

    void withoutAHoldTheEndComesAtOnce()
    {
        TSystemEndHold::requestEnd(counted());
        QCOMPARE(m_ends, 1);
        QVERIFY(!TSystemEndHold::isEndPending());
    }

    void aHeldEndComesFromTheEventLoopAfterTheHold()
    {
        {
            const TSystemEndHold hold;
            TSystemEndHold::requestEnd(counted());
            QCOMPARE(m_ends, 0);
            QVERIFY(TSystemEndHold::isEndPending());
        }
        // The holder finishes its own work (its message) before the end.
        QCOMPARE(m_ends, 0);
        QVERIFY(TSystemEndHold::isEndPending());
        QCoreApplication::processEvents();
        QCOMPARE(m_ends, 1);
        QVERIFY(!TSystemEndHold::isEndPending());
        QCoreApplication::processEvents();
        QCOMPARE(m_ends, 1);
    }

    // A run over many sheets: the hold of one sheet ends and the next sheet's hold begins before
    // the event loop runs again (inside that sheet's wait for the ERP). The end waits for it.
    void theNextHoldKeepsTheEndWaiting()
    {
        std::optional<TSystemEndHold> hold;
        hold.emplace();
        TSystemEndHold::requestEnd(counted());
        hold.reset();
        hold.emplace();
        QCoreApplication::processEvents(); // the next sheet's wait
        QCOMPARE(m_ends, 0);
        QVERIFY(TSystemEndHold::isEndPending());
        hold.reset();
        QCoreApplication::processEvents();
        QCOMPARE(m_ends, 1);
    }

    void nestedHoldsHoldUntilTheOutermostGoes()
    {
        {
            const TSystemEndHold outer;
            {
                const TSystemEndHold inner;
                TSystemEndHold::requestEnd(counted());
            }
            QCoreApplication::processEvents();
            QCOMPARE(m_ends, 0);
            QVERIFY(TSystemEndHold::isHolding());
        }
        QVERIFY(!TSystemEndHold::isHolding());
        QCoreApplication::processEvents();
        QCOMPARE(m_ends, 1);
    }

    // The user cancels the shutdown while a run holds it: the remembered end is forgotten, the run
    // goes on and the program stays; a later request is carried out as usual.
    void aCalledOffEndIsForgotten()
    {
        std::optional<TSystemEndHold> hold;
        hold.emplace();
        TSystemEndHold::requestEnd(counted());
        QVERIFY(TSystemEndHold::isEndPending());
        TSystemEndHold::cancelEnd();
        QVERIFY(!TSystemEndHold::isEndPending()); // the run's next sheet is sent
        hold.reset();
        QCoreApplication::processEvents();
        QCOMPARE(m_ends, 0);
        TSystemEndHold::requestEnd(counted());
        QCOMPARE(m_ends, 1);
    }

    // Called off after the hold went but before the queued end ran: nothing ends either.
    void calledOffBeforeTheQueuedEnd()
    {
        {
            const TSystemEndHold hold;
            TSystemEndHold::requestEnd(counted());
        }
        TSystemEndHold::cancelEnd();
        QCoreApplication::processEvents();
        QCOMPARE(m_ends, 0);
        QVERIFY(!TSystemEndHold::isEndPending());
    }

    // The system may ask twice; the program ends once.
    void oneEndIsRemembered()
    {
        int first = 0;
        {
            const TSystemEndHold hold;
            TSystemEndHold::requestEnd([&first] { ++first; });
            TSystemEndHold::requestEnd(counted());
        }
        // A request after the hold but before the queued end: carried out now, and only once.
        TSystemEndHold::requestEnd(counted());
        QCoreApplication::processEvents();
        QCOMPARE(first, 0);
        QCOMPARE(m_ends, 1);
    }
};

QTEST_GUILESS_MAIN(TestEndHold)
#include "tst_system_end_hold.moc"
