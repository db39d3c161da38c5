// The journal of ERP changes on its own (no ERP): what it keeps across objects and copies, what it
// skips in a damaged file, and how compaction keeps it small.
#include "model/erp_change_journal.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;
using State = TErpChangeEntry::State;

namespace {

TErpChangeEntry change(const QString &batch, const QString &tube = u"G03"_s)
{
    TErpChangeEntry e;
    e.techId = 7;
    e.batchNum = batch;
    e.sent = {tube, u"31"_s, tube, u"31"_s, u"100-200"_s};
    e.usage = {{u":cy_no"_s, batch},
               {u":double_covered"_s, 1},
               {u":pt_code_s"_s, tube},
               {u":pt_weight_s"_s, 31},
               {u":pt_code_z"_s, QVariant(QMetaType(QMetaType::QString))},
               {u":pt_weight_z"_s, QVariant(QMetaType(QMetaType::Int))}};
    e.origin = u"工艺单页面"_s;
    return e;
}

QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void appendRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestErpChangeJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void entryIsOnDiskBeforeItIsSent();
    void lastLineOfAnIdWins();
    void twoObjectsShareTheFile();
    void twoWritersAtOnceLoseNothing();
    void workLockExcludesTheOtherCopy();
    void damagedLinesAreSkipped_data();
    void damagedLinesAreSkipped();
    void compactionDropsOldEndedChanges();
    void fileStaysBounded();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestErpChangeJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"erp_changes.jsonl"_s);
}

// open() returns only once the change is in the file, in state Sending, with every value a later
// settlement needs (a program killed right after finds it there).
void TestErpChangeJournal::entryIsOnDiskBeforeItIsSent()
{
    TErpChangeJournal journal(m_path);
    TErpChangeEntry e = change(u"2312🌸01\n\"x\""_s);
    journal.open(e);
    QVERIFY(!e.id.isEmpty());

    TErpChangeJournal reader(m_path);
    const std::optional<TErpChangeEntry> read = reader.entry(e.id);
    QVERIFY(read);
    QCOMPARE(read->state, State::Sending);
    QVERIFY(read->isOpen());
    QCOMPARE(read->batchNum, e.batchNum);
    QCOMPARE(read->sent, e.sent);
    QCOMPARE(read->usage.value(u":pt_code_s"_s).toString(), u"G03"_s);
    QCOMPARE(read->usage.value(u":pt_weight_s"_s).toInt(), 31);
    QVERIFY(read->usage.value(u":pt_code_z"_s).isNull());
    QCOMPARE(read->usage.value(u":pt_code_z"_s).metaType().id(), int(QMetaType::QString));
    QCOMPARE(read->openedAt, e.openedAt);
    // One line per change, whatever its texts hold.
    QCOMPARE(fileText(m_path).count('\n'), 1);
}

void TestErpChangeJournal::lastLineOfAnIdWins()
{
    TErpChangeJournal journal(m_path);
    TErpChangeEntry a = change(u"A"_s);
    TErpChangeEntry b = change(u"B"_s);
    journal.open(a);
    journal.open(b);
    journal.record(a, State::Unknown, u"no answer"_s);
    journal.record(b, State::Refused, u"refused"_s);
    journal.record(a, State::Taken, {});

    TErpChangeJournal reader(m_path);
    const QList<TErpChangeEntry> all = reader.entries();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].batchNum, u"A"_s); // oldest first
    QCOMPARE(all[0].state, State::Taken);
    QCOMPARE(all[1].state, State::Refused);
    QCOMPARE(all[1].reason, u"refused"_s);
    QCOMPARE(reader.openCount(), 0);
}

// Each object sees what the other wrote since it last looked.
void TestErpChangeJournal::twoObjectsShareTheFile()
{
    TErpChangeJournal one(m_path);
    TErpChangeJournal two(m_path);
    TErpChangeEntry a = change(u"A"_s);
    one.open(a);
    QCOMPARE(two.openCount(), 1);
    std::optional<TErpChangeEntry> seen = two.entry(a.id);
    QVERIFY(seen);
    two.record(*seen, State::NotApplied, u"checked"_s);
    QCOMPARE(one.openCount(), 0);
    QCOMPARE(one.entry(a.id)->state, State::NotApplied);
    TErpChangeEntry b = change(u"B"_s);
    one.open(b);
    two.compact();
    QCOMPARE(one.entries().size(), 2);
    QCOMPARE(one.entry(b.id)->state, State::Sending);
}

// Two writers on one file at the same time (as two copies of the program): every change and
// every state is there afterwards, each line whole.
void TestErpChangeJournal::twoWritersAtOnceLoseNothing()
{
    constexpr int Each = 150;
    const auto write = [this](const QString &prefix) {
        TErpChangeJournal journal(m_path);
        for (int i = 0; i < Each; ++i) {
            TErpChangeEntry e = change(prefix + QString::number(i));
            journal.open(e);
            journal.record(e, i % 2 ? State::Taken : State::Unknown, {});
        }
    };
    std::thread first(write, u"A"_s);
    std::thread second(write, u"B"_s);
    first.join();
    second.join();

    TErpChangeJournal reader(m_path);
    const QList<TErpChangeEntry> all = reader.entries();
    QCOMPARE(reader.skippedLines(), 0);
    QCOMPARE(all.size(), 2 * Each);
    QCOMPARE(reader.openCount(), Each); // the even ones of each writer
}

void TestErpChangeJournal::workLockExcludesTheOtherCopy()
{
    TErpChangeJournal one(m_path);
    TErpChangeJournal two(m_path);
    {
        const auto held = one.tryWork(0);
        QVERIFY(held);
        QVERIFY(!two.tryWork(0));
        QVERIFY(!one.tryWork(50)); // also within one program
    }
    QVERIFY(two.tryWork(0));
}

// A damaged file never stops the program: the lines that cannot be read are skipped (and
// counted), the others kept, and a change written after a cut line is readable.
void TestErpChangeJournal::damagedLinesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<int>("skipped");

    QTest::newRow("cut last line") << QByteArray(R"({"kind":"open","id":"x","tech_id":7,"bat)") << 1;
    QTest::newRow("garbage line") << QByteArray("\x01\x02 not json at all\n") << 1;
    QTest::newRow("GBK bytes") << QByteArray("{\"kind\":\"state\",\"id\":\"\xd6\xd0\",\"state\":\"taken\"}\n") << 1;
    QTest::newRow("state of an unknown change")
        << QByteArray(
               R"({"kind":"state","id":"nobody","state":"taken","reason":"","changed":"2026-01-01T00:00:00.000Z"})"
               "\n")
        << 1;
    QTest::newRow("unknown state name")
        << QByteArray(R"({"kind":"state","id":"x","state":"done","reason":"","changed":"2026-01-01T00:00:00.000Z"})"
                      "\n")
        << 1;
    QTest::newRow("empty lines") << QByteArray("\n\n\r\n") << 0;
}

void TestErpChangeJournal::damagedLinesAreSkipped()
{
    QFETCH(QByteArray, damage);
    QFETCH(int, skipped);

    TErpChangeEntry before = change(u"A"_s);
    {
        TErpChangeJournal journal(m_path);
        journal.open(before);
    }
    appendRaw(m_path, damage);

    TErpChangeJournal journal(m_path);
    QCOMPARE(journal.openCount(), 1);
    QCOMPARE(journal.skippedLines(), skipped);
    TErpChangeEntry after = change(u"B"_s);
    journal.open(after);
    journal.record(before, State::Taken, {});

    TErpChangeJournal reader(m_path);
    QCOMPARE(reader.entries().size(), 2);
    QCOMPARE(reader.entry(before.id)->state, State::Taken);
    QCOMPARE(reader.entry(after.id)->state, State::Sending);
    QCOMPARE(reader.skippedLines(), skipped);
    reader.compact();
    QCOMPARE(TErpChangeJournal(m_path).skippedLines(), 0);
    QCOMPARE(TErpChangeJournal(m_path).entries().size(), 2);
}

// Ended changes are kept 30 days for the record; open ones stay whatever their age.
void TestErpChangeJournal::compactionDropsOldEndedChanges()
{
    TErpChangeJournal journal(m_path);
    QDateTime clock = QDateTime::currentDateTimeUtc().addDays(-40);
    journal.now = [&clock] { return clock; };
    TErpChangeEntry oldTaken = change(u"OLD-T"_s);
    TErpChangeEntry oldOpen = change(u"OLD-O"_s);
    journal.open(oldTaken);
    journal.open(oldOpen);
    journal.record(oldTaken, State::Taken, {});
    journal.record(oldOpen, State::Unknown, u"no answer"_s);
    clock = QDateTime::currentDateTimeUtc().addDays(-29);
    TErpChangeEntry recent = change(u"RECENT"_s);
    journal.open(recent);
    journal.record(recent, State::NotApplied, {});

    clock = QDateTime::currentDateTimeUtc();
    journal.compact();
    TErpChangeJournal reader(m_path);
    QStringList kept;
    for (const TErpChangeEntry &e : reader.entries())
        kept << e.batchNum + u'=' + QString::number(int(e.state));
    QCOMPARE(kept, (QStringList{u"OLD-O=%1"_s.arg(int(State::Unknown)), u"RECENT=%1"_s.arg(int(State::NotApplied))}));
    QCOMPARE(fileText(m_path).count('\n'), 2); // one line each
    QCOMPARE(reader.entry(oldOpen.id)->reason, u"no answer"_s);
}

// A long life of changes leaves a file of about one line per change of the last 30 days, not one
// line per state ever written.
void TestErpChangeJournal::fileStaysBounded()
{
    TErpChangeJournal journal(m_path);
    constexpr int PerDay = 3;
    QDateTime clock = QDateTime::currentDateTimeUtc().addDays(-60);
    journal.now = [&clock] { return clock; };
    qint64 largest = 0;
    for (int day = 0; day < 60; ++day) {
        clock = clock.addDays(1);
        for (int i = 0; i < PerDay; ++i) {
            TErpChangeEntry e = change(u"D%1-%2"_s.arg(day).arg(i));
            journal.open(e);
            journal.record(e, State::Unknown, u"x"_s);
            journal.record(e, State::Taken, {});
        }
        journal.compact(); // the program's idle check compacts
        largest = std::max(largest, QFileInfo(m_path).size());
    }
    const int lines = int(fileText(m_path).count('\n'));
    QVERIFY2(lines >= 30 * PerDay && lines <= 31 * PerDay, qPrintable(QString::number(lines)));
    QVERIFY2(largest < 31 * PerDay * 1024, qPrintable(QString::number(largest)));
}

int main(int argc, char **argv)
{
    // The log of skipped lines goes to a folder of the test's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    TestErpChangeJournal tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_erp_change_journal.moc"
