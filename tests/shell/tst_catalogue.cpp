// The tube catalogue page against the test ERP: locating, refused writes, deleting, the usage
// history, the code list, value checks and the import.

#include "catalogue/catalogue_page.h"
#include "database/dm.h"
#include "database/sql_query.h"
#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"
#include "shell/main.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/support/test_erp.h"

#include "ui_catalogue_page.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

class TestCatalogue : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;
    std::unique_ptr<TFakeDialogs> m_dialogs;
    std::unique_ptr<TfmMain> m_window;
    TCataloguePage *m_page = nullptr;

    TSqlQuery *q() const { return m_page->qryPaperTube; }
    QString currentCode() const { return q()->fieldValue("pt_code").toString(); }

    void setCatalogue(const QStringList &codes)
    {
        m_db->exec("DELETE FROM yt_paper_tube");
        for (const QString &code : codes)
            m_db->exec("INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight, left_deviation, right_deviation) "
                       "VALUES(?, 'Φ54×170', 30, -2, 2)",
                       {code});
        q()->close();
        q()->open();
    }

    void locateByEnter(const QString &text)
    {
        QLineEdit *edit = m_page->ui()->leFastLocatePTCode;
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // The history rows, which must come in ascending date order; rows of one date come in no fixed
    // order, so they are given back sorted.
    QStringList historyRows() const
    {
        QStringList rows;
        TSqlQuery *h = m_page->qryPTHistory;
        for (int r = 0; r < h->recordCount(); ++r)
            rows << QStringLiteral("%1 %2 %3")
                        .arg(h->value(r, 0).toDate().toString("MM-dd"), h->value(r, 1).toString(),
                             h->value(r, 2).toString());
        for (int r = 1; r < rows.size(); ++r)
            if (rows[r].left(5) < rows[r - 1].left(5))
                return {QStringLiteral("dates out of order: ") + rows.join(", ")};
        rows.sort();
        return rows;
    }

    QString storedCode(qlonglong id) const
    {
        return m_db->scalar("SELECT pt_code FROM yt_paper_tube WHERE pt_id=?", {id}).toString();
    }

private slots:
    void initTestCase()
    {
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void init()
    {
        m_dialogs = std::make_unique<TFakeDialogs>();
        m_window = std::make_unique<TfmMain>(nullptr);
        m_page = static_cast<TCataloguePage *>(m_window->page(0));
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
        m_db.reset();
        m_dm.reset();
        TestErp::reloadSampleData();
    }

    void fastLocate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("found"); // empty: stays on the first row
        QTest::addColumn<QString>("message");
        QTest::newRow("prefix ignoring case") << "ab"
                                              << "AB1"
                                              << "";
        QTest::newRow("whole code") << "AB12"
                                    << "AB12"
                                    << "";
        QTest::newRow("blanks trimmed") << " \tab2  "
                                        << "AB2"
                                        << "";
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
        QTest::newRow("percent is no wildcard") << "5%"
                                                << "5%"
                                                << "";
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
        setCatalogue({"AB1", "AB2", "AB12", "红A1", "5%", "50", "A'1", "A\\2"});
        q()->first();
        const QString first = currentCode();
        locateByEnter(typed);
        QCOMPARE(currentCode(), found.isEmpty() ? first : found);
        QCOMPARE(m_dialogs->texts(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(m_page->ui()->leFastLocatePTCode->text(), typed); // the edit keeps its text
    }

    void locateMovesTheGridAndTheHistory()
    {
        setCatalogue({"AB1", "AB2"});
        m_db->exec("DELETE FROM yt_paper_tube_usage");
        m_db->exec("INSERT INTO yt_paper_tube_usage VALUES('X1', '2026-01-02', 0, 'AB2', 25, NULL, NULL, NOW())");
        locateByEnter("ab2");
        QCOMPARE(m_page->ui()->dgCyTube->currentIndex().row(), 1);
        QCOMPARE(historyRows(), QStringList{"01-02 X1*S捻 25"});
    }

    void usageHistory()
    {
        m_db->exec("DELETE FROM yt_paper_tube_usage");
        m_db->exec("INSERT INTO yt_paper_tube_usage VALUES"
                   "('D1', '2026-03-01', 1, 'AB1', 20, 'AB1', 20, NOW()),"
                   "('S1', '2026-01-01', 0, 'AB1', 21, 'B9', 30, NOW()),"
                   "('S2', '2026-02-01', 0, 'C3', 40, 'AB1', 22, NOW()),"
                   "('S3', '2026-04-01', 0, 'AB1', 23, 'AB1', 24, NOW()),"
                   "('D2', '2026-05-01', 1, 'C3', 26, 'AB1', 27, NOW()),"
                   "('S4', '2026-06-01', 0, 'B9', 28, NULL, NULL, NOW())");
        setCatalogue({"AB1", "B9", "C3"});
        QVERIFY(q()->locate("pt_code", "AB1"));
        QCOMPARE(historyRows(), (QStringList{"01-01 S1*S捻 21", "02-01 S2*Z捻 22", "03-01 D1*无捻 20",
                                             "04-01 S3*S捻 23", "04-01 S3*Z捻 24", "05-01 D2*无捻 27"}));
        QVERIFY(q()->locate("pt_code", "B9"));
        QCOMPARE(historyRows(), (QStringList{"01-01 S1*Z捻 30", "06-01 S4*S捻 28"}));
        QVERIFY(q()->locate("pt_code", "C3"));
        QCOMPARE(historyRows(), (QStringList{"02-01 S2*S捻 40", "05-01 D2*无捻 26"}));
    }

    void refreshRereadsTheHistory()
    {
        setCatalogue({"AB1", "AB2"});
        m_db->exec("DELETE FROM yt_paper_tube_usage");
        QVERIFY(q()->locate("pt_code", "AB2"));
        QVERIFY(historyRows().isEmpty());
        m_db->exec("INSERT INTO yt_paper_tube_usage VALUES('X1', '2026-01-02', 0, 'AB2', 25, NULL, NULL, NOW())");
        m_page->ui()->dbnCyTube->click(TDBNavigator::nbRefresh);
        QCOMPARE(q()->fieldValue("pt_code").toString(), QString("AB2"));
        QCOMPARE(historyRows(), QStringList{"01-02 X1*S捻 25"});
    }

    void deletingTheOnlyRow()
    {
        setCatalogue({"AB1"});
        m_dialogs->answers.enqueue(TDialogs::Button::Yes);
        m_page->ui()->dbnCyTube->click(TDBNavigator::nbDelete);
        QCOMPARE(m_dialogs->messages.size(), 1); // the confirmation
        QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM yt_paper_tube").toInt(), 0);
        QCoreApplication::sendPostedEvents(m_window.get());
        QVERIFY(q()->active());
        QVERIFY(q()->isEmpty());
        QVERIFY(m_page->qryPTHistory->active());
        QVERIFY(m_page->qryPTHistory->isEmpty());
    }

    void deleteNeedsConfirmation()
    {
        setCatalogue({"AB1", "AB2"});
        m_dialogs->answers.enqueue(TDialogs::Button::No);
        m_page->ui()->dbnCyTube->click(TDBNavigator::nbDelete);
        QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM yt_paper_tube").toInt(), 2);
    }

    void refusedNewRow()
    {
        setCatalogue({"AB1", "AB2", "C3"});
        q()->first();
        q()->insert();
        q()->setFieldValue("pt_code", "ab2"); // the same code for the server's collation
        q()->post();
        QCOMPARE(m_dialogs->messages.size(), 1);
        // One plain sentence first, then the refusal as the server worded it.
        QVERIFY2(m_dialogs->lastText().startsWith(
                     QStringLiteral("纸管颜色代码 ab2 已经存在\nqryPaperTube更新服务器上的数据时遇到错误[1062]: ")),
                 qPrintable(m_dialogs->lastText()));
        QVERIFY(m_dialogs->lastText().contains("Duplicate entry"));
        QCoreApplication::sendPostedEvents(m_window.get());
        QCOMPARE(q()->recordCount(), 3);
        QCOMPARE(q()->recNo(), 2); // the last row
        QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM yt_paper_tube").toInt(), 3);
    }

    void refusedChange_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("duplicate") << "AB1" << 1062 << QStringLiteral("纸管颜色代码 AB1 已经存在");
        QTest::newRow("longer than the column")
            << QString(31, 'X') << 1406 << QStringLiteral("纸管颜色代码太长：最多 30 个字符");
    }
    void refusedChange()
    {
        QFETCH(QString, code);
        QFETCH(int, errorNumber);
        QFETCH(QString, sentence);
        setCatalogue({"AB1", "AB2", "C3"});
        QVERIFY(q()->locate("pt_code", "AB2"));
        const qlonglong id = q()->fieldValue("pt_id").toLongLong();
        q()->edit();
        q()->setFieldValue("pt_code", code);
        q()->setFieldValue("pt_spec", QStringLiteral("另一个规格"));
        q()->post();
        QVERIFY2(m_dialogs->lastText().startsWith(
                     sentence + QStringLiteral("\nqryPaperTube更新服务器上的数据时遇到错误[%1]: ").arg(errorNumber)),
                 qPrintable(m_dialogs->lastText()));
        QCoreApplication::sendPostedEvents(m_window.get());
        QCOMPARE(q()->fieldValue("pt_id").toLongLong(), id);
        QCOMPARE(currentCode(), QString("AB2"));
        QCOMPARE(q()->fieldValue("pt_spec").toString(), QStringLiteral("Φ54×170"));
        QCOMPARE(storedCode(id), QString("AB2")); // never cut or changed
    }

    void valuesAreStoredExactly()
    {
        setCatalogue({"AB1"});
        const QStringList codes = {"A'B\"C", "D\\E", "50%_x", "红色A12", "  lead"};
        for (const QString &code : codes) {
            q()->append();
            q()->setFieldValue("pt_code", code);
            q()->post();
        }
        QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->texts().join('|')));
        for (const QString &code : codes) {
            QVERIFY2(q()->locate("pt_code", code), qPrintable(code));
            QCOMPARE(storedCode(q()->fieldValue("pt_id").toLongLong()), code);
        }
    }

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
        setCatalogue({"AB1"});
        const QString field =
            QStringList{"pt_id", "pt_code", "pt_spec", "pt_weight", "left_deviation", "right_deviation"}[column];
        TDataSetModel *model = m_page->ui()->dgCyTube->dataSetModel();
        QCOMPARE(model->setData(model->index(0, column), typed, Qt::EditRole), accepted);
        if (accepted) {
            QVERIFY(m_dialogs->messages.isEmpty());
            q()->post();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM yt_paper_tube").arg(field)).toString(), typed);
        } else {
            QCOMPARE(m_dialogs->messages.size(), 1);
            QVERIFY2(m_dialogs->lastText().contains(typed), qPrintable(m_dialogs->lastText()));
            q()->checkBrowseMode();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM yt_paper_tube").arg(field)).toString(),
                     column == 3   ? QString("30")
                     : column == 4 ? QString("-2")
                                   : QString("2"));
        }
    }

    void codeListKeepsTheCurrentRow()
    {
        setCatalogue({"C3", "AB1", "B9"});
        QVERIFY(q()->locate("pt_code", "B9"));
        int historyRuns = 0;
        m_page->qryPTHistory->addHook(TSqlQuery::Event::AfterOpen, this, [&](TSqlQuery *) { ++historyRuns; });
        QStringList list{"old"};
        m_page->fillPTCodeList(list);
        QCOMPARE(list, (QStringList{"AB1", "B9", "C3"}));
        QCOMPARE(currentCode(), QString("B9"));
        QCOMPARE(historyRuns, 0); // the history did not follow the walk
    }

    void codeListOfAnEmptyCatalogue()
    {
        setCatalogue({});
        QStringList list{"old"};
        m_page->fillPTCodeList(list);
        QVERIFY(list.isEmpty());
        QVERIFY(m_dialogs->messages.isEmpty());
    }

    void import_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("rows"); // code|spec of the added rows, in code order
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank lines") << "three_lines_two_blank.txt"
                                     << QStringList{"I01|规格A", "I02|规格B", "I03|规格C"}
                                     << QList<int>{0, 20, 40, 60, 80, 100, 0} << "";
        QTest::newRow("chinese spec") << "chinese_spec.txt" << QStringList{"B12|纸管规格A"} << QList<int>{0, 100, 0}
                                      << "";
        QTest::newRow("third field ignored")
            << "three_fields.txt" << QStringList{"I21|Φ54×170"} << QList<int>{0, 100, 0} << "";
        QTest::newRow("empty file") << "empty.txt" << QStringList{} << QList<int>{0, 0} << "";
        QTest::newRow("utf-16 bom") << "utf16_bom.txt" << QStringList{"I41|规格U"} << QList<int>{0, 100, 0} << "";
        QTest::newRow("utf-8 bom, blanks by the tab")
            << "utf8_bom_blanks.txt" << QStringList{"I51|规格 B "} << QList<int>{0, 100, 0} << "";
        // What Excel saves as tab-separated text on a Chinese Windows: nothing is written.
        QTest::newRow("GBK file") << "gbk.txt" << QStringList{} << QList<int>{0, 0}
                                  << QStringLiteral("第 2 行不是 UTF-8 文本：请把文件另存为 UTF-8 编码");
        QTest::newRow("utf-16 big endian, bom")
            << "utf16be_bom.txt" << QStringList{"I44|规格X"} << QList<int>{0, 100, 0} << "";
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
        QTest::newRow("utf-16 without bom") << "utf16_no_bom.txt" << QStringList{} << QList<int>{0, 0}
                                            << QStringLiteral("第 1 行不是 UTF-8 文本（含有 NUL 字节");
        QTest::newRow("line without a code")
            << "missing_code.txt" << QStringList{"I31|规格A"} << QList<int>{0, 33, 0} << QStringLiteral("第 2 行");
    }
    void import()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, rows);
        QFETCH(QList<int>, progress);
        QFETCH(QString, error);
        setCatalogue({"AB1"});
        QTemporaryDir work;
        QVERIFY(QFile::copy(QFINDTESTDATA("../data/import/" + fixture), work.filePath("paper_tube.txt")));
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        QList<int> seen;
        connect(m_page, &TPage::progress, this, [&](int p) { seen << p; });
        QString thrown;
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
        for (const QVariantList &r : m_db->rows("SELECT pt_code, pt_spec FROM yt_paper_tube WHERE pt_code <> 'AB1' "
                                                "ORDER BY pt_code"))
            stored << r[0].toString() + "|" + r[1].toString();
        QCOMPARE(stored, rows);
    }

    void importingTwiceAddsNothing()
    {
        setCatalogue({"AB1"});
        m_db->exec("UPDATE yt_paper_tube SET pt_weight=33 WHERE pt_code='AB1'");
        QTemporaryDir work;
        QFile file(work.filePath("paper_tube.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("新规格\tAB1\n规格N\tN1\n");
        file.close();
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        m_page->sbtImportPaperTubeClick();
        m_page->sbtImportPaperTubeClick();
        QDir::setCurrent(oldDir);
        QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM yt_paper_tube").toInt(), 2);
        // An existing kind is left as it was.
        QCOMPARE(m_db->rows("SELECT pt_spec, pt_weight FROM yt_paper_tube WHERE pt_code='AB1'").first(),
                 (QVariantList{QStringLiteral("Φ54×170"), 33}));
    }

    void importStopsAtACodeTooLong()
    {
        setCatalogue({});
        QTemporaryDir work;
        QFile file(work.filePath("paper_tube.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("规格\tOK1\n规格\t" + QByteArray(31, 'L') + "\n规格\tOK3\n");
        file.close();
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_page->sbtImportPaperTubeClick());
        QDir::setCurrent(oldDir);
        QCOMPARE(m_db->rows("SELECT pt_code FROM yt_paper_tube"), (QList<QVariantList>{{QStringLiteral("OK1")}}));
    }

    void missingImportFile()
    {
        QTemporaryDir work;
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        QVERIFY_THROWS_EXCEPTION(EAppError, m_page->sbtImportPaperTubeClick());
        QDir::setCurrent(oldDir);
    }
};

TK_TEST_MAIN_ERP(TestCatalogue)
#include "tst_catalogue.moc"
