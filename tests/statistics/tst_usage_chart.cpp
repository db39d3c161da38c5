// The tube usage chart against the test ERP: what the server counts for a period, the busiest codes
// with the rest as "其他", loading on first activation and on a new period, and the saved picture.

#include "ui_usage_chart_page.h"

#include "tests/support/test_erp.h"
#include "tests/widgets/chart_labels.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "statistics/usage_chart_data.h"
#include "statistics/usage_chart_page.h"

#include "widgets/count_chart.h"

#include "erp/dm.h"

#include "database/sql_transaction.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using Counts = QList<TTubeUsageCount>;
using Days = QList<TDailyAssignments>;
// Lets QTest::addColumn and QFETCH carry a list of counts as a column of test data. It has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Counts)

namespace {

// Expects year-month-day; any other text gives an invalid date and no error.
QDate d(const char *text) { return QDate::fromString(QString::fromLatin1(text), Qt::ISODate); }

// Writes the counts as A=4 C=3 B=2, so one text comparison covers codes, numbers and order, and a
// failure prints both lists. No counts give an empty text.
QString describe(const Counts &counts)
{
    QStringList parts;
    for (const TTubeUsageCount &c : counts)
        parts << QStringLiteral("%1=%2").arg(c.code).arg(c.count);
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Tests the chart page by itself, without the main window. The fixture is written anew before each
// test and data row, so a test may delete or replace rows freely; the data module and the direct
// connection are shared by all of them.
class TestUsageChart : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    // Changes the table behind the page's back, which is how the tests tell a new read from counts
    // the page already had.
    std::unique_ptr<TestErp::Direct> m_db;
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TUsageChartPage> m_page;

    // Batches and days chosen so that each rule of the count shows in the result: A 4, C 3, B 2
    // from 2026-03-01 to 2026-03-10.
    void loadFixture()
    {
        // The sample rows have to go first, or they would be counted along with the fixture.
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // Within the period A gets 1 from D1, 2 from S1 and 1 from S4; C gets 1 each from D2, S3
        // and the earlier S1 row; B gets 1 each from D2 and S2. That makes 9. A double-covered
        // batch counts a code once, a single one counts it per twist, and NULL, '/' and an empty
        // colour count for nothing.
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES"
                   "('D1', '2026-03-01', 1, 'A', 20, 'A', 20, NOW()),"    // double-covered: A once
                   "('D2', '2026-03-05', 1, 'B', 20, 'C', 21, NOW()),"    // double, two codes: B, C
                   "('S1', '2026-03-10', 0, 'A', 20, 'A', 20, NOW()),"    // single, both twists: A twice
                   "('S2', '2026-03-05', 0, 'B', 20, NULL, NULL, NOW())," // S only
                   "('S3', '2026-03-03', 0, NULL, NULL, 'C', 21, NOW())," // Z only
                   "('S4', '2026-03-03', 0, '/', NULL, 'A', 20, NOW()),"  // no S tube
                   "('S1', '2026-03-02', 0, 'C', 21, '', NULL, NOW()),"   // empty Z colour
                   "('S5', '2026-02-28', 0, 'A', 20, 'A', 20, NOW()),"    // the day before
                   "('S6', '2026-03-11', 0, 'B', 20, 'B', 20, NOW())"_s); // the day after
    }

    // Sets both dates with their signals blocked, as a changed date makes the page read at once.
    // Without the blockers a half-set period would be read, and activate() would find the page
    // already loaded.
    void setPeriod(const QDate &from, const QDate &to)
    {
        const QSignalBlocker a(m_page->ui()->edDateFrom);
        const QSignalBlocker b(m_page->ui()->edDateTo);
        m_page->ui()->edDateFrom->setDate(from);
        m_page->ui()->edDateTo->setDate(to);
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    // The fixture is written before the page exists, and the page does not read until it is
    // activated or its period changes.
    void init()
    {
        loadFixture();
        m_dialogs = std::make_unique<TFakeDialogs>();
        m_page = std::make_unique<TUsageChartPage>();
        // Large enough for savedPictureIsTheChart, which expects a picture more than 800 wide and
        // 500 high.
        m_page->resize(900, 700);
    }

    void cleanup()
    {
        m_page.reset();
        m_dialogs.reset();
        // The wait cursor belongs to the whole application and would outlive the page, so after
        // every test it must be gone.
        QVERIFY(!QApplication::overrideCursor());
    }

    void cleanupTestCase()
    {
        // The connections are closed before the sample rows are put back for the programs that
        // follow.
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    void countsPerCode_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<Counts>("counts");
        QTest::newRow("period") << d("2026-03-01") << d("2026-03-10") << Counts{{u"A"_s, 4}, {u"C"_s, 3}, {u"B"_s, 2}};
        // The rows for a single day show that both ends of the period belong to it: D1 on the
        // first day gives 1, S1 on the last day gives 2 for its two twists.
        QTest::newRow("first day only") << d("2026-03-01") << d("2026-03-01") << Counts{{u"A"_s, 1}};
        QTest::newRow("last day only") << d("2026-03-10") << d("2026-03-10") << Counts{{u"A"_s, 2}};
        // One day more on either side takes in S5 with A twice and S6 with B twice. A rises from 4
        // to 6 and B from 2 to 4, which moves B ahead of C and so tests the order too.
        QTest::newRow("one day wider") << d("2026-02-28") << d("2026-03-11")
                                       << Counts{{u"A"_s, 6}, {u"B"_s, 4}, {u"C"_s, 3}};
        QTest::newRow("nothing in it") << d("2025-01-01") << d("2025-12-31") << Counts{};
        // A start after the end matches no row. It is neither an error nor silently turned round.
        QTest::newRow("reversed") << d("2026-03-10") << d("2026-03-01") << Counts{};
    }
    void countsPerCode()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(Counts, counts);
        // Calls the loader directly, without the page, so the counts are checked before anything
        // is folded into "其他".
        const Counts got = loadTubeUsageCounts(fmDM->ErpDB, fmDM->ErpDBTran, from, to);
        QCOMPARE(describe(got), describe(counts));
        QVERIFY(!fmDM->ErpDBTran->active()); // committed after the read
    }

    // Counts batches here, not tubes: 2026-03-10 has 1, although S1 uses A twice that day, and the
    // days add up to 7 against 9 in the count by code. Days without a batch are left out of the
    // list; the page fills them in with 0.
    void assignmentsPerDay()
    {
        const Days got = loadDailyAssignments(fmDM->ErpDB, fmDM->ErpDBTran, d("2026-03-01"), d("2026-03-10"));
        QCOMPARE(got, (Days{{d("2026-03-01"), 1},
                            {d("2026-03-02"), 1},
                            {d("2026-03-03"), 2},
                            {d("2026-03-05"), 2},
                            {d("2026-03-10"), 1}}));
        QVERIFY(!fmDM->ErpDBTran->active());
    }

    void busiestTwentyThenOthers()
    {
        // Code Knn is used by nn batches: 23 codes, so K01 to K03 (6 assignments) become "其他".
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // Code n is used by n batches, so no two codes are equally busy and the order is certain.
        // The batch number joins n and b to stay unique.
        for (int n = 1; n <= 23; ++n)
            for (int b = 0; b < n; ++b)
                m_db->exec(
                    u"INSERT INTO yt_paper_tube_usage VALUES(?, '2026-03-04', 0, ?, 20, NULL, NULL, NOW())"_s,
                    {QStringLiteral("B%1_%2").arg(n).arg(b), QStringLiteral("K%1").arg(n, 2, 10, QLatin1Char('0'))});
        setPeriod(d("2026-03-01"), d("2026-03-10"));
        m_page->activate();
        const Counts &shown = m_page->shownCounts();
        QCOMPARE(shown.size(), 21);
        QCOMPARE(describe(shown.first(3)), u"K23=23 K22=22 K21=21"_s);
        // "其他" stays last although its 1 + 2 + 3 = 6 is more than the 4 of K04 before it.
        QCOMPARE(describe(shown.last(2)), u"K04=4 其他=6"_s);
        // 23 + ... + 1 = 276 assignments in all.
        QCOMPARE(m_page->barToolTip(0), QStringLiteral("K23：23 次，占 8.3%"));
        // The share is taken of all 276 assignments, not of the columns alone: 6 / 276 is 2.17 %,
        // shown as 2.2 %, and 23 / 276 is 8.3 %.
        QCOMPARE(m_page->barToolTip(20), QStringLiteral("其他：6 次，占 2.2%"));
    }

    void keepBusiest_data()
    {
        QTest::addColumn<Counts>("counts");
        QTest::addColumn<int>("keep");
        QTest::addColumn<Counts>("kept");
        // Two codes with room for two: the limit is met exactly, so nothing is folded and no "其他"
        // appears.
        QTest::newRow("fewer than kept") << Counts{{u"A"_s, 3}, {u"B"_s, 1}} << 2 << Counts{{u"A"_s, 3}, {u"B"_s, 1}};
        // A single code too many is already replaced by "其他", even though that saves no column.
        // The result can thus be one longer than the limit.
        QTest::newRow("one more") << Counts{{u"A"_s, 3}, {u"B"_s, 2}, {u"C"_s, 1}} << 2
                                  << Counts{{u"A"_s, 3}, {u"B"_s, 2}, {u"其他"_s, 1}};
        // An empty list stays empty and does not gain an "其他" with 0.
        QTest::newRow("empty") << Counts{} << 20 << Counts{};
    }
    void keepBusiest()
    {
        QFETCH(Counts, counts);
        QFETCH(int, keep);
        QFETCH(Counts, kept);
        // The leading :: is needed, as the test slot of the same name hides the function inside
        // this class.
        QCOMPARE(describe(::keepBusiest(counts, keep)), describe(kept));
    }

    void activateLoadsOnce()
    {
        setPeriod(d("2026-03-01"), d("2026-03-10"));
        QVERIFY(!m_page->loaded());
        m_page->activate();
        QVERIFY(m_page->loaded());
        QCOMPARE(describe(m_page->shownCounts()), u"A=4 C=3 B=2"_s);
        // 4 of 9 assignments is 44.4 %.
        QCOMPARE(m_page->barToolTip(0), QStringLiteral("A：4 次，占 44.4%"));
        QCOMPARE(m_page->shownDays().size(), 10); // every day of the period, 0 where nothing happened
        QCOMPARE(m_page->shownDays()[3], (TDailyAssignments{d("2026-03-04"), 0}));

        // A new read would now give A only 3, so the unchanged 4 below proves that the second
        // activate() kept the first result.
        m_db->exec(u"DELETE FROM yt_paper_tube_usage WHERE cy_no='D1'"_s);
        m_page->activate(); // already loaded: no new read
        QCOMPARE(describe(m_page->shownCounts()), u"A=4 C=3 B=2"_s);

        // Here the signal is not blocked, so the page reads at once. D1 is deleted and the S1 row
        // of the 10th is outside, which leaves A only S4: 1. C keeps its 3 and B its 2, and the
        // order turns round.
        m_page->ui()->edDateTo->setDate(d("2026-03-05")); // a new period reads again
        QCOMPARE(describe(m_page->shownCounts()), u"C=3 B=2 A=1"_s);
        QCOMPARE(m_page->shownDays().size(), 5);
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void busiestColumnFirstAndItsHoverText()
    {
        setPeriod(d("2026-03-01"), d("2026-03-10"));
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->activate();
        TCountChart *chart = m_page->ui()->chvTubeUsage;
        QCOMPARE(chart->kind(), TCountChart::Kind::Bars);
        // The total in the title counts assignments by code, 4 + 3 + 2, and not the 7 batches
        // behind them.
        QCOMPARE(chart->title(), QStringLiteral("纸管分配次数 2026-03-01 至 2026-03-10（共 9 次）"));
        // Columns from the left, the busiest first.
        QCOMPARE(chart->categories(), (QStringList{u"A"_s, u"C"_s, u"B"_s}));
        QCOMPARE(chart->values(), (QList<int>{4, 3, 2}));
        QVERIFY(chart->axisMaximum() > 4);
        QVERIFY2(misplacedChartLabels(*chart).isEmpty(), qPrintable(misplacedChartLabels(*chart).join(u'\n')));
        // The pointer on a column shows its code, count and share at once; off the columns, nothing.
        QTest::mouseMove(chart, chart->barRect(0).center().toPoint());
        // The tip may appear only after the event loop has run, so the text is waited for and not
        // compared once.
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("A：4 次，占 44.4%"));
        QTest::mouseMove(chart, chart->barRect(2).center().toPoint());
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("B：2 次，占 22.2%"));
        // Two pixels in from the plot's top left corner: still inside the plot, but clear of the
        // columns, as the axis goes higher than the largest count.
        QTest::mouseMove(chart, (chart->plotArea().topLeft() + QPointF(2, 2)).toPoint());
        QTRY_VERIFY(!QToolTip::isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the tip's label
    }

    void dailyLineHasEveryDay()
    {
        setPeriod(d("2026-03-01"), d("2026-03-10"));
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->activate();
        TCountChart *chart = m_page->ui()->chvDailyAssignments;
        QCOMPARE(chart->kind(), TCountChart::Kind::Line);
        QCOMPARE(chart->title(), QStringLiteral("每日纸管分配次数"));
        QCOMPARE(chart->categories(), (QStringList{u"03-01"_s, u"03-02"_s, u"03-03"_s, u"03-04"_s, u"03-05"_s,
                                                   u"03-06"_s, u"03-07"_s, u"03-08"_s, u"03-09"_s, u"03-10"_s}));
        // The same counts as in assignmentsPerDay, with a 0 for each of the five days the loader
        // leaves out. Without them the line would run straight from one busy day to the next and
        // hide the gap.
        QCOMPARE(chart->values(), (QList<int>{1, 1, 2, 0, 2, 0, 0, 0, 0, 1}));
        QVERIFY(chart->axisMaximum() > 2);
        QVERIFY2(misplacedChartLabels(*chart).isEmpty(), qPrintable(misplacedChartLabels(*chart).join(u'\n')));
        QVERIFY(cutCategoryLabels(*chart).isEmpty());
    }

    // A period without assignments: the title says 0, no column, a flat line, a count axis from 0.
    void emptyPeriodShowsNoColumnAndAFlatLine()
    {
        // The fixture has no row in 2025, so the read succeeds and finds nothing.
        setPeriod(d("2025-01-01"), d("2025-01-31"));
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->activate();
        TCountChart *bars = m_page->ui()->chvTubeUsage;
        QCOMPARE(bars->title(), QStringLiteral("纸管分配次数 2025-01-01 至 2025-01-31（共 0 次）"));
        QVERIFY(bars->categories().isEmpty());
        // Even without counts the axis has two ticks, 0 and 1, so it never shrinks to a range of
        // zero height.
        QCOMPARE(bars->ticks(), (QList<qint64>{0, 1}));
        TCountChart *line = m_page->ui()->chvDailyAssignments;
        QCOMPARE(line->categories().size(), 31);
        // One 0 for each of January's 31 days.
        QCOMPARE(line->values(), QList<int>(31, 0));
        QVERIFY2(misplacedChartLabels(*bars).isEmpty(), qPrintable(misplacedChartLabels(*bars).join(u'\n')));
        QVERIFY2(misplacedChartLabels(*line).isEmpty(), qPrintable(misplacedChartLabels(*line).join(u'\n')));
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void defaultPeriodIsTheLastThirtyDays()
    {
        QCOMPARE(m_page->ui()->edDateTo->date(), QDate::currentDate());
        // Both ends belong to the period, so 29 days back makes 30 days in all.
        QCOMPARE(m_page->ui()->edDateFrom->date(), QDate::currentDate().addDays(-29));
        QCOMPARE(m_page->objectName(), u"tsPTUsageChart"_s);
        QCOMPARE(TUsageChartPage::caption(), QStringLiteral("纸管使用图表"));
    }

    void failedReadIsReportedAndTheCursorRestored()
    {
        m_db->exec(u"RENAME TABLE yt_paper_tube_usage TO tk_test_usage_away"_s);
        // Changing the date makes the page read at once, and the read fails while the table is
        // away. No activate() is needed.
        m_page->ui()->edDateFrom->setDate(d("2026-03-02"));
        // The table gets its name back before the first check, as a failing check would leave the
        // function and every later fixture would fail.
        m_db->exec(u"RENAME TABLE tk_test_usage_away TO yt_paper_tube_usage"_s);
        QCOMPARE(m_dialogs->messages.size(), 1);
        QVERIFY2(m_dialogs->lastText().contains(u"yt_paper_tube_usage"_s), qPrintable(m_dialogs->lastText()));
        QVERIFY(!QApplication::overrideCursor());
        // The page still counts as not loaded, so a later activate() reads again instead of
        // showing nothing for good.
        QVERIFY(!m_page->loaded());
        QVERIFY(!fmDM->ErpDBTran->active());
    }

    void savedPictureIsTheChart()
    {
        setPeriod(d("2026-03-01"), d("2026-03-10"));
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->activate();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("图表")); // the extension is added
        // An earlier picture only its owner could read is replaced by one with the mode of a new file.
        QFile earlier(path + u".png"_s);
        // Opening for writing is enough to create the empty file that the picture has to replace.
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.close();
        QVERIFY(earlier.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // With a mask of 022 a new file gets 0666 less the write bits of group and others, which
        // is 0644. Fixing it makes the mode independent of the account that runs the test; the old
        // mask returns straight after the click.
        const mode_t mask = ::umask(022);
        m_dialogs->saveAnswers.enqueue(path);
        QTest::mouseClick(m_page->ui()->sbtSaveChartImage, Qt::LeftButton);
        ::umask(mask);
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->texts().join(u'|')));
        QImageReader reader(path + u".png"_s);
        // Checks the format found in the file, not just its extension.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage saved = reader.read();
        QVERIFY2(!saved.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(saved.size(), m_page->ui()->chartArea->size());
        QVERIFY(saved.width() > 800 && saved.height() > 500);
        // Both charts are in it: the busiest column, and the line's title row is not blank.
        TCountChart *bars = m_page->ui()->chvTubeUsage;
        // The picture shows the chart area, so the column's centre is first turned from the
        // chart's coordinates into those of the area.
        const QPoint column = bars->mapTo(m_page->ui()->chartArea, bars->barRect(0).center().toPoint());
        QVERIFY(QColor(saved.pixel(column)) != QColor(Qt::white));
        TCountChart *line = m_page->ui()->chvDailyAssignments;
        const QRect title = QRectF(line->labels().first().rect).toRect().translated(line->pos());
        QCOMPARE(line->labels().first().text, QStringLiteral("每日纸管分配次数"));
        // One pixel that is not white inside the title's rectangle is enough; the loops stop at
        // the first.
        bool inked = false;
        for (int y = title.top(); y <= title.bottom() && !inked; ++y)
            for (int x = title.left(); x <= title.right() && !inked; ++x)
                inked = QColor(saved.pixel(x, y)) != QColor(Qt::white);
        QVERIFY(inked);
        // A picture read from a file may come back in another pixel format, and images of
        // different formats do not compare equal, so both are converted first.
        QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32),
                 m_page->chartImage().convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("图表.png")}); // no temp file left
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path + u".png"_s).constData(), &info), 0);
        // The mask drops the file type and special bits and leaves the permissions. 0600 here
        // would mean that the mode of the earlier file was kept.
        QCOMPARE(info.st_mode & 0777, 0644u);
    }

    void cancelledSaveWritesNothing()
    {
        // An empty answer must not become a file named ".png" in the working folder.
        QTemporaryDir dir;
        // The working folder is moved into the temporary one, so a stray file would land where the
        // test looks for it. It is put back before the checks, which may return early.
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        m_page->sbtSaveChartImageClick(); // the fake dialog answers "cancelled"
        QDir::setCurrent(oldDir);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void saveIntoAMissingFolderFails()
    {
        QTemporaryDir dir;
        // The folder "missing" does not exist and must not be created by the save: the error names
        // the full path and the file is absent afterwards.
        const QString path = dir.filePath(QStringLiteral("missing/chart.png"));
        m_dialogs->saveAnswers.enqueue(path);
        QTest::mouseClick(m_page->ui()->sbtSaveChartImage, Qt::LeftButton);
        QCOMPARE(m_dialogs->messages.size(), 1);
        QVERIFY2(m_dialogs->lastText().contains(path), qPrintable(m_dialogs->lastText()));
        QVERIFY(!QFile::exists(path));
        // A failed save also has to take back the wait cursor, if it set one.
        QVERIFY(!QApplication::overrideCursor());
    }
};

TK_TEST_MAIN_ERP_WITH(TestUsageChart, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_usage_chart.moc"
