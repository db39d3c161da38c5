// The tube catalogue page against the test ERP: locating, refused writes, deleting, the usage
// history, the code list, value checks and the import.

#include "ui_catalogue_page.h"

#include "tests/support/test_erp.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/grid_cells.h"
#include "tests/widgets/program_services.h"

#include "shell/main.h"

#include "catalogue/catalogue_page.h"

#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Drives the catalogue page inside a real main window and checks the outcome in three places: the
// page's own queries and grids, the texts that reached the fake dialogs, and the tables as a
// second, direct connection sees them. The data module and the direct connection last for the
// whole run, while window and dialogs are made anew for each test. Most tests begin with
// setCatalogue(), which replaces the stored codes and reopens the page's query; the history query
// follows the current row. Changes stay in the tables between tests, so each test prepares the
// rows it depends on, and the sample data is reloaded at the end.
class TestCatalogue : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    // Works beside the page's own connection: it prepares rows behind the page's back and reads
    // what was really stored, whatever the page displays.
    std::unique_ptr<TestErp::Direct> m_db;
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TfmMain> m_window;
    // Points to a page of m_window, so it is good only from init() to cleanup() and is set again
    // for each test.
    TCataloguePage *m_page = nullptr;

    TSqlQuery *q() const { return m_page->qryPaperTube; }
    QString currentCode() const { return q()->fieldValue(u"pt_code"_s).toString(); }

    // Leaves exactly the given codes in the catalogue, or none for an empty list. Spec Φ54×170,
    // weight 30 and deviations -2 and 2 are the same for each row; later checks for an unchanged
    // row expect these values.
    void setCatalogue(const QStringList &codes)
    {
        m_db->exec(u"DELETE FROM yt_paper_tube"_s);
        for (const QString &code : codes)
            m_db->exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight, left_deviation, right_deviation) "
                       "VALUES(?, 'Φ54×170', 30, -2, 2)"_s,
                       {code});
        // The rows were changed over the other connection, so an open query would still hold the
        // old ones. Opening it again reads the new rows.
        q()->close();
        q()->open();
    }

    void locateByEnter(const QString &text)
    {
        QLineEdit *edit = m_page->ui()->leFastLocatePTCode;
        edit->setText(text);
        // The key press goes through the edit itself, so the test also covers the wiring from the
        // Return key to the search.
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // The history rows, which must come in ascending date order; rows of one date come in no fixed
    // order, so they are given back sorted.
    QStringList historyRows() const
    {
        QStringList rows;
        TSqlQuery *h = m_page->qryPTHistory;
        // A row becomes a text such as "01-02 X1*S捻 25": month and day, the query's second column,
        // the weight.
        for (int r = 0; r < h->recordCount(); ++r)
            rows << QStringLiteral("%1 %2 %3")
                        .arg(h->value(r, 0).toDate().toString(u"MM-dd"_s), h->value(r, 1).toString(),
                             h->value(r, 2).toString());
        // Month and day have two digits each, so comparing the first five characters as text
        // compares the dates, as long as all rows lie in one year. The failure is returned as a
        // list with a message, since the QVERIFY macros cannot be used in a function that returns
        // a value; the caller's QCOMPARE then shows it.
        for (int r = 1; r < rows.size(); ++r)
            if (rows[r].left(5) < rows[r - 1].left(5))
                return {QStringLiteral("dates out of order: ") + rows.join(u", "_s)};
        rows.sort();
        return rows;
    }

    // Looks the row up by its id, so it finds the row even if its code has been changed.
    QString storedCode(qlonglong id) const
    {
        return m_db->scalar(u"SELECT pt_code FROM yt_paper_tube WHERE pt_id=?"_s, {id}).toString();
    }

private slots:
    void initTestCase()
    {
        // Both objects outlive all the windows, which init() and cleanup() make and drop in
        // between.
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void init()
    {
        // The fake dialogs come before the window and go after it in cleanup(), so they are there
        // for anything the window reports while it is built or torn down.
        m_dialogs = std::make_unique<TFakeDialogs>();
        m_window = std::make_unique<TfmMain>(nullptr);
        // The cast is not checked: it relies on the catalogue being the window's first page. If
        // the pages are reordered, this index has to change too.
        m_page = static_cast<TCataloguePage *>(m_window->page(0));
        // The test never shows the window and so calls the activation step itself; the catalogue
        // query has to be open after it.
        m_window->FormActivate();
        QVERIFY(q()->active());
    }

    void cleanup()
    {
        m_window.reset();
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        // The tests have emptied and refilled tables that other tests count on, such as the
        // catalogue's rows. Both connections are given up before the sample data is loaded again.
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    void fastLocate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("found"); // empty: stays on the first row
        QTest::addColumn<QString>("message");
        // AB1, AB2 and AB12 all begin with these letters; the search must stop at AB1.
        QTest::newRow("prefix ignoring case") << "ab"
                                              << "AB1"
                                              << "";
        QTest::newRow("whole code") << "AB12"
                                    << "AB12"
                                    << "";
        // The text is a blank, a tab, ab2 and two more blanks. They are ignored for the search but
        // stay in the edit.
        QTest::newRow("blanks trimmed") << " \tab2  "
                                        << "AB2"
                                        << "";
        // B1 occurs inside AB1 and AB12, but no code begins with it. The current row stays and the
        // message appears, whereas empty or blank text stays silent.
        QTest::newRow("prefix only") << "B1"
                                     << ""
                                     << "没有找到";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("blank") << "   "
                               << ""
                               << "";
        QTest::newRow("chinese") << "红"
                                 << "红A1"
                                 << "";
        // The code 50 is in the list because it would match too if the percent sign stood for any
        // characters.
        QTest::newRow("percent is no wildcard") << "5%"
                                                << "5%"
                                                << "";
        // A quote and, in the next row, a backslash have a meaning of their own inside an SQL
        // text. Here they must count as plain characters, and letter case is still ignored.
        QTest::newRow("quote") << "a'"
                               << "A'1"
                               << "";
        QTest::newRow("backslash") << "a\\"
                                   << "A\\2"
                                   << "";
    }
    void fastLocate()
    {
        QFETCH(QString, typed);
        QFETCH(QString, found);
        QFETCH(QString, message);
        setCatalogue({u"AB1"_s, u"AB2"_s, u"AB12"_s, u"红A1"_s, u"5%"_s, u"50"_s, u"A'1"_s, u"A\\2"_s});
        q()->first();
        // The first code is read, not assumed, since the order of the rows is up to the page's
        // query. A search that finds nothing must leave this row current.
        const QString first = currentCode();
        locateByEnter(typed);
        QCOMPARE(currentCode(), found.isEmpty() ? first : found);
        QCOMPARE(m_dialogs->texts(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(m_page->ui()->leFastLocatePTCode->text(), typed); // the edit keeps its text
    }

    void locateMovesTheGridAndTheHistory()
    {
        setCatalogue({u"AB1"_s, u"AB2"_s});
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // No column names are given, so the values follow the table's order: batch, day, double
        // covered, code and weight for S, code and weight for Z, time of record.
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES('X1', '2026-01-02', 0, 'AB2', 25, NULL, NULL, NOW())"_s);
        locateByEnter(u"ab2"_s);
        QCOMPARE(m_page->ui()->dgCyTube->currentIndex().row(), 1);
        QCOMPARE(historyRows(), QStringList{u"01-02 X1*S捻 25"_s});
    }

    void usageHistory()
    {
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // The rows cover each way a code can be used: AB1 for S alone, for Z alone and for both,
        // each with and without double covering where that makes a difference, and a batch whose Z
        // side is NULL.
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES"
                   "('D1', '2026-03-01', 1, 'AB1', 20, 'AB1', 20, NOW()),"
                   "('S1', '2026-01-01', 0, 'AB1', 21, 'B9', 30, NOW()),"
                   "('S2', '2026-02-01', 0, 'C3', 40, 'AB1', 22, NOW()),"
                   "('S3', '2026-04-01', 0, 'AB1', 23, 'AB1', 24, NOW()),"
                   "('D2', '2026-05-01', 1, 'C3', 26, 'AB1', 27, NOW()),"
                   "('S4', '2026-06-01', 0, 'B9', 28, NULL, NULL, NOW())"_s);
        setCatalogue({u"AB1"_s, u"B9"_s, u"C3"_s});
        QVERIFY(q()->locate(u"pt_code"_s, u"AB1"_s));
        // S3 uses AB1 on both sides and gives two rows, S捻 23 and Z捻 24. D1 does so too but is
        // double covered, and gives a single row marked 无捻. D2 is double covered with AB1 on the Z
        // side alone, so the weight shown is that side's 27.
        QCOMPARE(historyRows(), (QStringList{u"01-01 S1*S捻 21"_s, u"02-01 S2*Z捻 22"_s, u"03-01 D1*无捻 20"_s,
                                             u"04-01 S3*S捻 23"_s, u"04-01 S3*Z捻 24"_s, u"05-01 D2*无捻 27"_s}));
        QVERIFY(q()->locate(u"pt_code"_s, u"B9"_s));
        QCOMPARE(historyRows(), (QStringList{u"01-01 S1*Z捻 30"_s, u"06-01 S4*S捻 28"_s}));
        QVERIFY(q()->locate(u"pt_code"_s, u"C3"_s));
        QCOMPARE(historyRows(), (QStringList{u"02-01 S2*S捻 40"_s, u"05-01 D2*无捻 26"_s}));
    }

    // The widths given are pixels at the font the layout was drawn with: in the window's font (16
    // pixels of the system's family) no date or number of the catalogue and its history is cut, a
    // typed weight neither, and no column is narrower than given.
    void valuesAreWholeInTheGrids_data() { addFontFamilyRows(); }
    void valuesAreWholeInTheGrids()
    {
        QFETCH(QString, family);
        useFontFamily(m_window.get(), family);
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        // The weight 65535 is the longest the column can hold. The second batch has AB1 on both
        // sides but is double covered, so the history has two rows, not three.
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES"
                   "('C2610001', '2026-10-28', 0, 'AB1', 65535, NULL, NULL, NOW()),"
                   "('C2610002', '2026-10-08', 1, 'AB1', 30, 'AB1', 30, NOW())"_s);
        setCatalogue({u"AB1"_s, u"AB2"_s});
        m_db->exec(u"UPDATE yt_paper_tube SET pt_weight=65535, left_deviation=-32768, right_deviation=32767 "
                   "WHERE pt_code='AB1'"_s);
        // The extreme values were written over the direct connection; the query has to be reopened
        // to show them.
        q()->close();
        q()->open();
        QVERIFY(q()->locate(u"pt_code"_s, u"AB1"_s));
        QCOMPARE(m_page->qryPTHistory->recordCount(), 2);

        TDBGrid *tubes = m_page->ui()->dgCyTube;
        TDBGrid *history = m_page->ui()->dgPTHistory;
        // Only the number and date columns have to show their values whole: weight and both
        // deviations in the catalogue, date and weight in the history. Codes and specs are not
        // checked for being cut.
        QStringList cut = cutCells(tubes, {3, 4, 5}) + cutCells(history, {0, 2});
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
        // The index is the grid column. The 0 in front merely fills the place of column 0, which
        // the loop leaves out.
        const QList<int> tubeWidths{0, 230, 150, 80, 64, 64};
        for (int c = 1; c < tubeWidths.size(); ++c)
            QVERIFY(tubes->columnWidth(c) >= tubeWidths[c]);
        QVERIFY(history->columnWidth(0) >= 120);
        QVERIFY(history->columnWidth(2) >= 84);
        QCOMPARE(tubes->columnWidth(1), 230); // codes keep the width given
        QCOMPARE(history->columnWidth(1), 180);

        // A column too narrow for a weight typed into it (here made so by hand) is widened as soon
        // as the row shows the weight.
        QVERIFY(q()->locate(u"pt_code"_s, u"AB2"_s));
        tubes->setColumnWidth(3, 20);
        q()->edit();
        // The value is set but not posted: the column has to grow while the row is still being
        // edited. The cancel() at the end drops the change, so 65535 is not written for AB2.
        q()->setFieldValue(u"pt_weight"_s, 65535);
        cut = cutCells(tubes, {3});
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
        q()->cancel();
    }

    void refreshRereadsTheHistory()
    {
        setCatalogue({u"AB1"_s, u"AB2"_s});
        m_db->exec(u"DELETE FROM yt_paper_tube_usage"_s);
        QVERIFY(q()->locate(u"pt_code"_s, u"AB2"_s));
        QVERIFY(historyRows().isEmpty());
        m_db->exec(u"INSERT INTO yt_paper_tube_usage VALUES('X1', '2026-01-02', 0, 'AB2', 25, NULL, NULL, NOW())"_s);
        // The usage row was added after the history had been read for AB2. The refresh must fetch
        // it although the current row remains the same, so a history that is reread only on a
        // change of row would fail here.
        m_page->ui()->dbnCyTube->click(TDBNavigator::nbRefresh);
        QCOMPARE(q()->fieldValue(u"pt_code"_s).toString(), u"AB2"_s);
        QCOMPARE(historyRows(), QStringList{u"01-02 X1*S捻 25"_s});
    }

    void deletingTheOnlyRow()
    {
        setCatalogue({u"AB1"_s});
        // The answer has to be queued before the click, because the question is asked while the
        // click is being handled.
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        m_page->ui()->dbnCyTube->click(TDBNavigator::nbDelete);
        QCOMPARE(m_dialogs->messages.size(), 1); // the confirmation
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt(), 0);
        // Delivers what was posted to the window during the click, without running an event loop;
        // the checks below describe the page after that.
        QCoreApplication::sendPostedEvents(m_window.get());
        QVERIFY(q()->active());
        QVERIFY(q()->isEmpty());
        // With no row left there is no code to look up, yet the history query must stay open and
        // be empty.
        QVERIFY(m_page->qryPTHistory->active());
        QVERIFY(m_page->qryPTHistory->isEmpty());
    }

    void deleteNeedsConfirmation()
    {
        setCatalogue({u"AB1"_s, u"AB2"_s});
        m_dialogs->answers.enqueue(TDialogs::Button::No);
        m_page->ui()->dbnCyTube->click(TDBNavigator::nbDelete);
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt(), 2);
    }

    void refusedNewRow()
    {
        setCatalogue({u"AB1"_s, u"AB2"_s, u"C3"_s});
        q()->first();
        q()->insert();
        q()->setFieldValue(u"pt_code"_s, u"ab2"_s); // the same code for the server's collation
        // The refusal must not leave post() as an exception: it arrives as one dialog, counted
        // below.
        q()->post();
        QCOMPARE(m_dialogs->messages.size(), 1);
        // One plain sentence first, then the refusal as the server worded it.
        QVERIFY2(m_dialogs->lastText().startsWith(
                     QStringLiteral("纸管颜色代码 ab2 已经存在\nqryPaperTube更新服务器上的数据时遇到错误[1062]: ")),
                 qPrintable(m_dialogs->lastText()));
        QVERIFY(m_dialogs->lastText().contains(u"Duplicate entry"_s));
        QCoreApplication::sendPostedEvents(m_window.get());
        // The refused row is gone from the page as well. recNo() counts from 0, so 2 is the last
        // of the three rows, although the insert began at the first.
        QCOMPARE(q()->recordCount(), 3);
        QCOMPARE(q()->recNo(), 2); // the last row
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt(), 3);
    }

    // Both texts break a rule of the pt_code column: AB1 is taken by another row, and 31
    // characters are one more than varchar(30) holds. Error 1406 comes from a strict session;
    // otherwise the server would cut the code and store it.
    void refusedChange_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("duplicate") << "AB1" << 1062 << QStringLiteral("纸管颜色代码 AB1 已经存在");
        QTest::newRow("longer than the column")
            << QString(31, u'X') << 1406 << QStringLiteral("纸管颜色代码太长：最多 30 个字符");
    }
    void refusedChange()
    {
        QFETCH(QString, code);
        QFETCH(int, errorNumber);
        QFETCH(QString, sentence);
        setCatalogue({u"AB1"_s, u"AB2"_s, u"C3"_s});
        QVERIFY(q()->locate(u"pt_code"_s, u"AB2"_s));
        // The row is remembered by its id, since the code is what the test changes.
        const qlonglong id = q()->fieldValue(u"pt_id"_s).toLongLong();
        q()->edit();
        q()->setFieldValue(u"pt_code"_s, code);
        // A second change, in itself acceptable, goes along with the bad code. The checks after
        // the refusal show that the row is taken back as a whole, spec included.
        q()->setFieldValue(u"pt_spec"_s, QStringLiteral("另一个规格"));
        q()->post();
        QVERIFY2(m_dialogs->lastText().startsWith(
                     sentence + QStringLiteral("\nqryPaperTube更新服务器上的数据时遇到错误[%1]: ").arg(errorNumber)),
                 qPrintable(m_dialogs->lastText()));
        QCoreApplication::sendPostedEvents(m_window.get());
        QCOMPARE(q()->fieldValue(u"pt_id"_s).toLongLong(), id);
        QCOMPARE(currentCode(), u"AB2"_s);
        QCOMPARE(q()->fieldValue(u"pt_spec"_s).toString(), QStringLiteral("Φ54×170"));
        QCOMPARE(storedCode(id), u"AB2"_s); // never cut or changed
    }

    // What the strict session refuses reaches the user with a sentence naming the field's caption,
    // before the refusal as the server worded it.
    void refusedByTheStrictSession_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("sentence");
        // The new row gets a spec but no code. The server answers 1364 for a column that was given
        // no value and has no default, and 1048 for a column set to NULL, as in the next row.
        QTest::newRow("new row without a code") << "new row" << 1364 << QStringLiteral("纸管颜色代码不能为空，请填写");
        QTest::newRow("weight cleared") << "clear weight" << 1048 << QStringLiteral("纸管克重不能为空，请填写");
    }
    void refusedByTheStrictSession()
    {
        QFETCH(QString, change);
        QFETCH(int, errorNumber);
        QFETCH(QString, sentence);
        setCatalogue({u"AB1"_s, u"AB2"_s});
        QVERIFY(q()->locate(u"pt_code"_s, u"AB2"_s));
        if (change == u"new row") {
            q()->append();
            q()->setFieldValue(u"pt_spec"_s, QStringLiteral("新规格"));
        } else {
            q()->edit();
            // An empty QVariant stands for NULL, which is not the same as the weight 0.
            q()->setFieldValue(u"pt_weight"_s, QVariant());
        }
        q()->post();
        QCOMPARE(m_dialogs->messages.size(), 1);
        QVERIFY2(m_dialogs->lastText().startsWith(
                     sentence + QStringLiteral("\nqryPaperTube更新服务器上的数据时遇到错误[%1]: ").arg(errorNumber)),
                 qPrintable(m_dialogs->lastText()));
        QCoreApplication::sendPostedEvents(m_window.get());
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt(), 2);
        QCOMPARE(m_db->scalar(u"SELECT pt_weight FROM yt_paper_tube WHERE pt_code='AB2'"_s).toInt(), 30);
    }

    void valuesAreStoredExactly()
    {
        setCatalogue({u"AB1"_s});
        // Characters that SQL texts or LIKE patterns treat specially, Chinese text and leading
        // blanks: each code must be stored character for character. Blanks are trimmed in the
        // search box, but not here.
        const QStringList codes = {u"A'B\"C"_s, u"D\\E"_s, u"50%_x"_s, u"红色A12"_s, u"  lead"_s};
        for (const QString &code : codes) {
            q()->append();
            q()->setFieldValue(u"pt_code"_s, code);
            q()->post();
        }
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->texts().join(u'|')));
        // A second loop, so that each code is looked up with all the others present: a wildcard or
        // a wrongly escaped character could then lead to another row.
        for (const QString &code : codes) {
            QVERIFY2(q()->locate(u"pt_code"_s, code), qPrintable(code));
            QCOMPARE(storedCode(q()->fieldValue(u"pt_id"_s).toLongLong()), code);
        }
    }

    // The numbers lie on both sides of the column limits: 65535 fits an unsigned smallint and
    // 65536 does not; -32768 and 32767 are the ends of the signed one. The column is the index in
    // the grid, 3 for the weight, 4 and 5 for the deviations.
    void numberColumnsRefuseWhatDoesNotFit_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("weight text") << 3 << "abc" << false;
        QTest::newRow("weight too big") << 3 << "65536" << false;
        QTest::newRow("weight negative") << 3 << "-1" << false;
        QTest::newRow("weight fraction") << 3 << "12.5" << false;
        QTest::newRow("weight largest") << 3 << "65535" << true;
        QTest::newRow("deviation too small") << 4 << "-32769" << false;
        QTest::newRow("deviation smallest") << 4 << "-32768" << true;
        QTest::newRow("deviation too big") << 5 << "32768" << false;
        QTest::newRow("deviation largest") << 5 << "32767" << true;
    }
    void numberColumnsRefuseWhatDoesNotFit()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        setCatalogue({u"AB1"_s});
        // Translates the grid column into the field that is read back, so this list has to keep
        // the order of the grid's columns.
        const QString field = QStringList{u"pt_id"_s,     u"pt_code"_s,        u"pt_spec"_s,
                                          u"pt_weight"_s, u"left_deviation"_s, u"right_deviation"_s}[column];
        TDataSetModel *model = m_page->ui()->dgCyTube->dataSetModel();
        // Goes in where the grid's editor would deliver its text. The answer is known at once: a
        // value that does not fit is turned down before anything is posted to the server.
        QCOMPARE(model->setData(model->index(0, column), typed, Qt::EditRole), accepted);
        if (accepted) {
            QVERIFY(m_dialogs->messages.isEmpty());
            q()->post();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM yt_paper_tube").arg(field)).toString(), typed);
        } else {
            QCOMPARE(m_dialogs->messages.size(), 1);
            // The message must quote what was typed, so that the user can see which entry was
            // meant.
            QVERIFY2(m_dialogs->lastText().contains(typed), qPrintable(m_dialogs->lastText()));
            q()->checkBrowseMode();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM yt_paper_tube").arg(field)).toString(),
                     column == 3   ? u"30"_s
                     : column == 4 ? u"-2"_s
                                   : u"2"_s);
        }
    }

    void codeListKeepsTheCurrentRow()
    {
        setCatalogue({u"C3"_s, u"AB1"_s, u"B9"_s});
        QVERIFY(q()->locate(u"pt_code"_s, u"B9"_s));
        int historyRuns = 0;
        // The hook is added after locate(), so the history opening caused by that move is not
        // counted. From here on the count must stay 0.
        m_page->qryPTHistory->addHook(TSqlQuery::Event::AfterOpen, this, [&](TSqlQuery *) { ++historyRuns; });
        // The list starts with a leftover entry to show that fillPTCodeList() replaces the content
        // and does not append to it.
        QStringList list{u"old"_s};
        m_page->fillPTCodeList(list);
        QCOMPARE(list, (QStringList{u"AB1"_s, u"B9"_s, u"C3"_s}));
        QCOMPARE(currentCode(), u"B9"_s);
        QCOMPARE(historyRuns, 0); // the history did not follow the walk
    }

    void codeListOfAnEmptyCatalogue()
    {
        setCatalogue({});
        QStringList list{u"old"_s};
        m_page->fillPTCodeList(list);
        QVERIFY(list.isEmpty());
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void import_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("rows"); // code|spec of the added rows, in code order
        // Percentages reported while the lines are worked through, blank lines included: five
        // lines give steps of 20. A 0 comes first, and another 0 at the end sets the display back,
        // also after an error.
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank lines") << "three_lines_two_blank.txt"
                                     << QStringList{u"I01|规格A"_s, u"I02|规格B"_s, u"I03|规格C"_s}
                                     << QList<int>{0, 20, 40, 60, 80, 100, 0} << "";
        QTest::newRow("chinese spec") << "chinese_spec.txt" << QStringList{u"B12|纸管规格A"_s} << QList<int>{0, 100, 0}
                                      << "";
        QTest::newRow("third field ignored")
            << "three_fields.txt" << QStringList{u"I21|Φ54×170"_s} << QList<int>{0, 100, 0} << "";
        QTest::newRow("empty file") << "empty.txt" << QStringList{} << QList<int>{0, 0} << "";
        QTest::newRow("utf-16 bom") << "utf16_bom.txt" << QStringList{u"I41|规格U"_s} << QList<int>{0, 100, 0} << "";
        // The blank in front of the tab belongs to the spec and is stored with it; the byte order
        // mark must not become part of the first field.
        QTest::newRow("utf-8 bom, blanks by the tab")
            << "utf8_bom_blanks.txt" << QStringList{u"I51|规格 B "_s} << QList<int>{0, 100, 0} << "";
        // What Excel saves as tab-separated text on a Chinese Windows: nothing is written.
        QTest::newRow("GBK file") << "gbk.txt" << QStringList{} << QList<int>{0, 0}
                                  << QStringLiteral("第 2 行不是 UTF-8 文本：请把文件另存为 UTF-8 编码");
        QTest::newRow("utf-16 big endian, bom")
            << "utf16be_bom.txt" << QStringList{u"I44|规格X"_s} << QList<int>{0, 100, 0} << "";
        // A file cut inside a character, or a UTF-16 file without its mark: refused by its line,
        // nothing written.
        QTest::newRow("cut inside a character") << "cut_inside_character.txt" << QStringList{} << QList<int>{0, 0}
                                                << QStringLiteral("第 1 行不是 UTF-8 文本：请把文件另存为 UTF-8 编码");
        QTest::newRow("utf-16 cut after an odd byte")
            << "utf16_odd_byte.txt" << QStringList{} << QList<int>{0, 0}
            << QStringLiteral("第 2 行不是完整的 UTF-16 文本：请把文件另存为 UTF-8 编码");
        QTest::newRow("utf-16 cut inside a surrogate pair")
            << "utf16_cut_surrogate.txt" << QStringList{} << QList<int>{0, 0}
            << QStringLiteral("第 1 行不是完整的 UTF-16 文本");
        // Without its mark the file is taken for UTF-8, where the second byte of each plain UTF-16
        // character, such as the tab, shows up as a NUL byte.
        QTest::newRow("utf-16 without bom") << "utf16_no_bom.txt" << QStringList{} << QList<int>{0, 0}
                                            << QStringLiteral("第 1 行不是 UTF-8 文本（含有 NUL 字节");
        // Here the line before the bad one stays stored, unlike with the encoding errors above,
        // which stop the import before its first write. One of three lines is done when it stops,
        // hence 33.
        QTest::newRow("line without a code")
            << "missing_code.txt" << QStringList{u"I31|规格A"_s} << QList<int>{0, 33, 0} << QStringLiteral("第 2 行");
    }
    void import()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, rows);
        QFETCH(QList<int>, progress);
        QFETCH(QString, error);
        setCatalogue({u"AB1"_s});
        QTemporaryDir work;
        // The import takes no file name: it reads paper_tube.txt from the current directory. Each
        // fixture is therefore copied under that name into a directory of its own.
        QVERIFY(QFile::copy(QFINDTESTDATA(u"../data/import/"_s + fixture), work.filePath(u"paper_tube.txt"_s)));
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        QList<int> seen;
        connect(m_page, &TPage::progress, this, [&](int p) { seen << p; });
        QString thrown;
        // The exception is caught here so that the current directory, which belongs to the whole
        // process, is set back before a failing check can leave the slot.
        try {
            m_page->sbtImportPaperTubeClick();
        } catch (const EAppError &e) {
            thrown = e.message();
        }
        QDir::setCurrent(oldDir);
        QCOMPARE(seen, progress);
        if (error.isEmpty())
            QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
        else
            QVERIFY2(thrown.contains(error), qPrintable(thrown));
        QStringList stored;
        for (const QVariantList &r : m_db->rows(u"SELECT pt_code, pt_spec FROM yt_paper_tube WHERE pt_code <> 'AB1' "
                                                "ORDER BY pt_code"_s))
            stored << r[0].toString() + u"|"_s + r[1].toString();
        QCOMPARE(stored, rows);
    }

    void importingTwiceAddsNothing()
    {
        setCatalogue({u"AB1"_s});
        // The weight 33 differs from the 30 that setCatalogue() gives, so a row deleted and
        // written anew, or reset by the import, would be noticed.
        m_db->exec(u"UPDATE yt_paper_tube SET pt_weight=33 WHERE pt_code='AB1'"_s);
        QTemporaryDir work;
        QFile file(work.filePath(u"paper_tube.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The spec stands before the tab and the code after it. AB1 exists already and comes with
        // another spec; N1 is new. After both runs there are two rows, AB1 and N1.
        file.write("新规格\tAB1\n规格N\tN1\n");
        file.close();
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        m_page->sbtImportPaperTubeClick();
        m_page->sbtImportPaperTubeClick();
        QDir::setCurrent(oldDir);
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube"_s).toInt(), 2);
        // An existing kind is left as it was.
        QCOMPARE(m_db->rows(u"SELECT pt_spec, pt_weight FROM yt_paper_tube WHERE pt_code='AB1'"_s).first(),
                 (QVariantList{QStringLiteral("Φ54×170"), 33}));
    }

    void importStopsAtACodeTooLong()
    {
        setCatalogue({});
        QTemporaryDir work;
        QFile file(work.filePath(u"paper_tube.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The middle code has 31 characters, one too many for the column. OK1 is stored before the
        // error and stays, while OK3 is never reached: the lines are written one by one and not
        // taken back together.
        file.write("规格\tOK1\n规格\t" + QByteArray(31, 'L') + "\n规格\tOK3\n");
        file.close();
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_page->sbtImportPaperTubeClick());
        QDir::setCurrent(oldDir);
        QCOMPARE(m_db->rows(u"SELECT pt_code FROM yt_paper_tube"_s), (QList<QVariantList>{{QStringLiteral("OK1")}}));
    }

    void missingImportFile()
    {
        QTemporaryDir work;
        const QString oldDir = QDir::currentPath();
        // The new directory is empty, so the import finds no paper_tube.txt and must say so with
        // an exception.
        QDir::setCurrent(work.path());
        QVERIFY_THROWS_EXCEPTION(EAppError, m_page->sbtImportPaperTubeClick());
        QDir::setCurrent(oldDir);
    }
};

TK_TEST_MAIN_ERP_WITH(TestCatalogue, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_catalogue.moc"
