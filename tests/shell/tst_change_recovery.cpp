// A change of a process sheet whose sender is killed (SIGKILL) after the ERP applied it and before
// its answer came: the real program, started again, finds the change in the journal of ERP changes,
// checks the sheet, writes the usage row once and lists nothing any more.

#include "tests/model/process_sheet_fixtures.h"

#include "model/erp_change_journal.h"

#include "base/config_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

QString readLog()
{
    QFile log(ConfigDir::path() + u"tube_keeper.log"_s);
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Waits up to timeoutMs for done(), serving events.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QTest::qWait(100);
    return done();
}

void writeSettings()
{
    const TAppSettings erp = TestErp::settings();
    QFile ini(ConfigDir::ensure() + u"settings.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nErpDbPort=" + QByteArray::number(erp.ErpDbPort) +
              "\nErpDbPassword=" + erp.ErpDbPassword.toUtf8() + "\nErpHttpPort=" + QByteArray::number(erp.ErpHttpPort) +
              "\nSoftwareLibPort=" + QByteArray::number(erp.SoftwareLibPort) +
              "\nSoftwareLibPassword=" + erp.SoftwareLibPassword.toUtf8() + "\n");
}

} // namespace

class TestChangeRecovery : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileTheErpHoldsTheAnswer()
    {
        ScratchErp erp;
        const QString batch = ScratchPrefix + u"-KILL"_s;
        const int id = erp.addSheet(batch, uR"({"p29":"A01","p320":"28","p294":"1"})"_s);
        writeSettings();
        TErpChangeJournal journal(ConfigDir::path() + u"erp_changes.jsonl"_s);

        {
            Emulator holding(u"hold"_s);
            QProcess probe;
            probe.start(QStringLiteral(CHANGE_PROBE_PATH), {batch, u"C05"_s, u"32"_s, QString::number(holding.port())});
            QVERIFY(probe.waitForStarted());
            QVERIFY(waitFor([&] { return !lastUpdateQuery(holding.port()).isEmpty(); }, 30000));
            // On the disk before the request went out; the ERP has applied it and holds the answer.
            QCOMPARE(journal.openCount(), 1);
            QCOMPARE(journal.entries().first().state, TErpChangeEntry::State::Sending);
            QCOMPARE(erp.parameter(id, u"p29"_s).toString(), u"C05"_s);
            probe.kill(); // SIGKILL: nothing of the probe runs any more
            QVERIFY(probe.waitForFinished(10000));
            QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
            QCOMPARE(probe.readAllStandardOutput(), QByteArray("sending\n"));
        }
        QCOMPARE(erp.usageRowCount(batch), 0);

        for (int start = 0; start < 2; ++start) {
            const qsizetype started = readLog().count(u"[Execute] select * from yt_paper_tube order by pt_code"_s);
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(TK_PROGRAM), {});
            QVERIFY(program.waitForStarted());
            // The first activation opens the catalogue: the check at start has run by then.
            const QString catalogue = u"[Execute] select * from yt_paper_tube order by pt_code"_s;
            const bool settled =
                waitFor([&] { return readLog().count(catalogue) > started && journal.openCount() == 0; }, 60000);
            QVERIFY2(settled, qPrintable(readLog().right(2000)));
            QTest::qWait(300); // the catalogue's rows are read by now
            program.terminate();
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);

            QCOMPARE(journal.entries().size(), 1);
            QCOMPARE(journal.entries().first().state, TErpChangeEntry::State::Taken);
            QCOMPARE(erp.usageRowCount(batch), 1);
            const QVariantList row = erp.todaysUsage(batch);
            QCOMPARE(row.at(2).toString(), u"C05"_s);
            QCOMPARE(row.at(3).toInt(), 32);
        }
        // One line of the change found applied, from the first start only.
        QCOMPARE(readLog().count(u"应答=丢失后核对：已更新 纸管使用记录=已写入"_s), 1);
    }
};

TK_TEST_MAIN_ERP(TestChangeRecovery)
#include "tst_change_recovery.moc"
