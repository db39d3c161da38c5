// A worker thread that runs piece after piece for its owner: every piece on the same thread (a
// database connection must stay on the thread that opened it), waited for through the installed
// waiter, its exception thrown again to the owner.
#include "base/app_error.h"
#include "base/background_work.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <stdexcept>
#include <thread>

class TestBackgroundWork : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { setWaiter({}); }

    void piecesRunOnOneThreadOfTheirOwn()
    {
        TWorkerThread worker;
        std::thread::id first;
        std::thread::id second;
        worker.run([&first] { first = std::this_thread::get_id(); });
        worker.run([&second] { second = std::this_thread::get_id(); });
        QVERIFY(first != std::this_thread::get_id());
        QCOMPARE(first, second);
    }

    void anErrorReachesTheOwner()
    {
        TWorkerThread worker;
        try {
            worker.run([] { throw EAppError(QStringLiteral("ERP 没有回答")); });
            QFAIL("the error of the work was lost");
        } catch (const EAppError &e) {
            QCOMPARE(e.message(), QStringLiteral("ERP 没有回答"));
        }
        // The thread goes on with the next piece.
        int value = 0;
        worker.run([&value] { value = 7; });
        QCOMPARE(value, 7);
    }

    // The owner waits through the waiter (in the program: an event loop, so the window paints and
    // takes its clicks); a second piece asked for meanwhile is refused, not run in between.
    void theOwnerWaitsThroughTheWaiter()
    {
        TWorkerThread worker;
        int waits = 0;
        bool refused = false;
        setWaiter([&](TPendingWork &work) {
            ++waits;
            QEventLoop loop;
            QObject::connect(&work, &TPendingWork::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
            QTimer::singleShot(10, &loop, [&] {
                try {
                    worker.run([] {});
                } catch (const EAppError &) {
                    refused = true;
                }
            });
            if (!work.isFinished())
                loop.exec();
        });
        bool timerRan = false;
        QTimer::singleShot(20, qApp, [&timerRan] { timerRan = true; });
        worker.run([] { QThread::msleep(300); });
        QCOMPARE(waits, 1);
        QVERIFY(refused);
        QVERIFY(timerRan); // events were served while the piece ran
    }
};

QTEST_GUILESS_MAIN(TestBackgroundWork)
#include "tst_background_work.moc"
