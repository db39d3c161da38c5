// The rewound-batch page on a real window against the test ERP: source batches through the
// selector, the sheet taken over, tube pickers and weights, the display and the refused writes.
#include "ui_dlg_cy_no_selector.h"
#include "ui_rewound_page.h"

#include "tests/rewound/rewound_fixtures.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"

#include "rewound/dlg_cy_no_selector.h"
#include "rewound/rewound_page.h"

#include "widgets/db_navigator.h"
#include "widgets/page.h"

#include "model/rewound_batches.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/app_settings.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

using namespace Qt::StringLiterals;
using namespace RewoundFixtures;

namespace {

const QString A1 = QStringLiteral("TKRW-A1"); // double-covered sheet, material of covering 1
const QString B2 = QStringLiteral("TKRW-B2"); // single-covered sheet, material of covering 2 only
const QString SpecA1 = QStringLiteral("40D+40D/12F*2");
const QString SpecB2 = QStringLiteral("20D/48F+30D");
// Ends each number in ori_cy_no, the last one included: two sources are stored as A1 + CRLF + B2 +
// CRLF.
const QString CRLF = QStringLiteral("\r\n");

QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result << list->item(row)->text();
    return result;
}

// A null that still carries the string type. It stands for SQL NULL in the inserted rows, as
// distinct from an empty text.
QVariant nullText() { return QVariant(QMetaType::fromType<QString>()); }

// Types text as the user would: keys for plain ASCII, an input-method commit for everything else
// (Chinese, 4-byte characters, tabs), which is how such text reaches an edit.
void typeText(QWidget *edit, const QString &text)
{
    // One character outside 33 to 126 sends the whole text through the input method. "A05" is
    // typed as keys, while "  A05\t" is committed in one piece because of its blanks; a pressed
    // Tab key would move the focus instead of entering a tab.
    bool plain = true;
    for (const QChar c : text)
        plain = plain && c.unicode() > 32 && c.unicode() < 127;
    if (plain) {
        QTest::keyClicks(edit, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

} // namespace

// The program's side runs on the connection in fmDM, and the checks read through the separate
// session in m_erp, so a value found there has really reached the server. Data module, scratch
// rows and catalogue last for the whole run; window and page are made anew by init() for each data
// row. A typical test stores rows, calls reread(), works the widgets and then compares the field,
// the display and the stored row.
class TestRewoundPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<Scratch> m_erp;
    // Built on the connection of fmDM, so cleanupTestCase deletes it before the data module goes,
    // without waiting for its parent to do so.
    TTubeCatalogue *m_tubes = nullptr;
    // Belongs to m_tubes and is valid as long as that is. The page's tube look-ups move its
    // current record, which tubeWeight checks.
    TSqlQuery *m_catalogue = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    // Owned by the window through Qt's parent chain: resetting m_window deletes the page, and this
    // pointer has to be replaced or cleared along with it.
    TRewoundPage *m_page = nullptr;
    // This counter and the next one go up when a queued reload has run, not when the page asks for
    // it. Waiting on them with QTRY_COMPARE therefore also waits for the reload itself.
    int m_reopens = 0;
    int m_refreshes = 0;
    QString m_nylonA1;
    QString m_nylonB2;

    Ui::TRewoundPage *ui() const { return m_page->ui(); }
    TSqlQuery *q() const { return m_page->qryRewindCyInfo; }
    TDBNavigator *nav() const { return ui()->dbnRewindCyInfo; }

    // A stored rewound batch, inserted beside the page (the page sees it once it reads again).
    void store(const QString &cyNo, const QVariant &spec, const QVariant &nylon, int doubleCovered,
               const QString &ori = QString())
    {
        m_erp->db().exec(QStringLiteral("INSERT INTO yt_rewind_cy_info(cy_no, cy_spec, nylon_attr, double_covered, "
                                        "ori_cy_no) VALUES(?, ?, ?, ?, ?)"),
                         {cyNo, spec, nylon, doubleCovered, ori});
    }

    // Needed after store(), because init() opens the query while the table is still empty.
    void reread() { OpenDataset(q(), true); }

    // Nothing of the program's connection may hold the table while another session alters it.
    static void commitOpenWork()
    {
        // An open transaction that has read a table keeps a metadata lock on it. An ALTER TABLE
        // from the other session would wait for that lock, and the test would stand still.
        if (fmDM->ErpDBTran->active())
            fmDM->ErpDBTran->commit();
    }

    // The connection character set of the program's connections (a setting; "utf8" by default,
    // which cannot carry 4-byte characters).
    static void useCharset(const QString &charset)
    {
        TAppSettings s = AppSettings::current();
        // Leaves the connection open when nothing changes, so most tests do not pay for a new one.
        if (s.ErpDbCharset == charset)
            return;
        s.ErpDbCharset = charset;
        AppSettings::install(s);
        TConnectionParams p = fmDM->ErpDB->params();
        p.charset = charset;
        // The parameters are changed on a closed connection. init() calls this before it opens any
        // query, so no result set is lost by the close.
        fmDM->ErpDB->close();
        fmDM->ErpDB->setParams(p);
    }

    // Presses "修改" and runs the steps in the selector ("+X" chooses X, "<<" empties).
    void editSources(const QStringList &steps, SelectorScript::Close close = SelectorScript::Close::Ok)
    {
        // Has to exist before the click below, which does not return until the selector is closed.
        SelectorScript script(
            [&](TdlgCyNoSelector *d) {
                for (const QString &step : steps) {
                    if (step == QLatin1String("<<"))
                        QTest::mouseClick(d->ui()->sbtUnselectAll, Qt::LeftButton);
                    else
                        choose(d, step.mid(1));
                }
            },
            close);
        QTest::mouseClick(ui()->sbtSelectCyNoList, Qt::LeftButton);
        // A failure here ends the helper alone; the calling test goes on and fails at its own
        // checks.
        QVERIFY(script.ran());
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tableColumns_data();
    void tableColumns();
    void looks();
    void storageFormat_data();
    void storageFormat();
    void sourceChanges_data();
    void sourceChanges();
    void editOnAnEmptyTableStartsARecord();
    void sourceListLimit_data();
    void sourceListLimit();
    void beforePostCopy_data();
    void beforePostCopy();
    void tubeWeight_data();
    void tubeWeight();
    void pickerListsFollowTheCatalogueOnlyAfterReentering();
    void displayFollowsTheCurrentRecord();
    void focusRules();
    void fastLocate_data();
    void fastLocate();
    void deletingTheLastRecordReopensTheList();
    void refusedWrite_data();
    void refusedWrite();
    void unusualTexts_data();
    void unusualTexts();
    void sourceListScrolls();
    void editorsTakeTheColumnsLength_data();
    void editorsTakeTheColumnsLength();
    void takenOverTextTooLong_data();
    void takenOverTextTooLong();
    void writesByTheServersKey_data();
    void writesByTheServersKey();
    void weightLookedUpAtPost_data();
    void weightLookedUpAtPost();
};

void TestRewoundPage::initTestCase()
{
    // Comes first, because fmDM is dereferenced below to build the catalogue.
    m_dm = std::make_unique<TfmDM>();
    m_erp = std::make_unique<Scratch>();
    // The numbers of the two sheets are swapped on purpose. A1 has p303 = 1 and p304 = 2, B2 has
    // p305 = 2 and p306 = 1, and p302 is 1 and 0. Taking the wrong pair of parameters, or the
    // wrong sheet, then yields a different text or check box.
    m_erp->addSheet(A1, SpecA1, QStringLiteral(R"({"p302":"1","p303":"1","p304":"2"})"));
    m_erp->addSheet(B2, SpecB2, QStringLiteral(R"({"p302":"0","p305":"2","p306":"1"})"));
    // The expected text is composed by the server's own fnConfigStr, so the test does not depend
    // on the wording in the configuration of the test ERP.
    m_nylonA1 = m_erp->db()
                    .scalar(QStringLiteral(
                        "SELECT CAST(CONCAT(fnConfigStr('原料类型', '1'), fnConfigStr('原料特性', '2')) AS CHAR)"))
                    .toString();
    m_nylonB2 = m_erp->db()
                    .scalar(QStringLiteral(
                        "SELECT CAST(CONCAT(fnConfigStr('原料类型', '2'), fnConfigStr('原料特性', '1')) AS CHAR)"))
                    .toString();
    // Checks the fixtures themselves: with empty or equal texts, sourceChanges could not tell
    // whose sheet was taken over. A failure in initTestCase keeps the tests from running.
    QVERIFY(!m_nylonA1.isEmpty());
    QVERIFY(m_nylonA1 != m_nylonB2);
    // Codes that go wrong when text is pasted into SQL, matched with LIKE or cut down to a smaller
    // character set. Each has a weight of its own, so a look-up that lands on another scratch row
    // gives a wrong number.
    m_erp->addTube(QStringLiteral("TK'Q\\1"), 11);
    m_erp->addTube(QStringLiteral("TK%_2"), 12);
    m_erp->addTube(QStringLiteral("纸管三"), 13);
    m_erp->addTube(QStringLiteral("纸管😀4"), 14);

    // The catalogue query as the catalogue page holds it.
    m_tubes = new TTubeCatalogue(fmDM->ErpDB, fmDM->ErpDBTran, this);
    m_catalogue = m_tubes->query();
}

void TestRewoundPage::init()
{
    // The name of the data row selects the connection: "4-byte, utf8mb4 connection" switches to
    // utf8mb4, and names without that word get utf8. Renaming a row can therefore change what it
    // tests. A test without data rows has a null tag, which becomes an empty string and selects
    // utf8.
    useCharset(QString::fromLatin1(QTest::currentDataTag()).contains(QLatin1String("utf8mb4"))
                   ? QStringLiteral("utf8mb4")
                   : QStringLiteral("utf8"));
    // Also removes what a test that failed halfway left behind, so each data row starts from an
    // empty table.
    m_erp->clearRewound();
    // Read again for each test, because scratch tube kinds may have been added and the character
    // set may have changed since.
    OpenDataset(m_catalogue, true);
    m_window = std::make_unique<QMainWindow>();
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    m_page = new TRewoundPage(m_tubes);
    layout->addWidget(m_page);
    m_window->setCentralWidget(central);
    m_window->resize(1133, 646);
    // As the main window does: reloads run once the event that asked for them has returned.
    m_reopens = m_refreshes = 0;
    // The page is the context object of the queued call. If the window is destroyed before the
    // event loop gets to it, Qt drops the call, and no reload runs on a deleted page.
    connect(m_page, &TPage::reopenDatasetRequested, m_page, [this](TSqlQuery *ds) {
        QMetaObject::invokeMethod(
            m_page,
            [this, ds] {
                ++m_reopens;
                OpenDataset(ds, true);
            },
            Qt::QueuedConnection);
    });
    connect(m_page, &TPage::refreshPageRequested, m_page, [this] {
        QMetaObject::invokeMethod(
            m_page,
            [this] {
                ++m_refreshes;
                m_page->refreshPage();
            },
            Qt::QueuedConnection);
    });
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    // Without an active window QApplication::focusWidget() is null, and both the focus checks and
    // the editing that ends on a focus change would fail.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Entering the page is what opens its query, as the check below requires; constructing and
    // showing it does not stand in for this call.
    m_page->pageEntered();
    QVERIFY(q()->active());
}

void TestRewoundPage::cleanup()
{
    // Deletes the page as well, so the pointer is cleared right after.
    m_window.reset();
    m_page = nullptr;
}

// The order matters: the window with the page goes before the catalogue it uses, and the catalogue
// before the data module whose connection it was built on. The scratch rows are removed before the
// sample data is loaded again.
void TestRewoundPage::cleanupTestCase()
{
    m_window.reset();
    delete m_tubes;
    m_tubes = nullptr;
    m_catalogue = nullptr;
    m_erp.reset();
    m_dm.reset();
    TestErp::reloadSampleData();
}

// Other tests build on these widths: 30 for the batch number in refusedWrite, 20 for cy_spec in
// takenOverTextTooLong and 4096 for ori_cy_no in sourceListLimit. When several of them fail
// together, look here first.
void TestRewoundPage::tableColumns_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("type");
    QTest::newRow("cy_no") << "cy_no"
                           << "varchar(30)";
    QTest::newRow("cy_spec") << "cy_spec"
                             << "varchar(20)";
    QTest::newRow("nylon_attr") << "nylon_attr"
                                << "varchar(50)";
    QTest::newRow("double_covered") << "double_covered"
                                    << "smallint(5) unsigned";
    QTest::newRow("pt_code_s") << "pt_code_s"
                               << "varchar(30)";
    QTest::newRow("pt_weight_s") << "pt_weight_s"
                                 << "smallint(5) unsigned";
    QTest::newRow("pt_code_z") << "pt_code_z"
                               << "varchar(30)";
    QTest::newRow("pt_weight_z") << "pt_weight_z"
                                 << "smallint(5) unsigned";
    QTest::newRow("ori_cy_no") << "ori_cy_no"
                               << "varchar(4096)";
}

void TestRewoundPage::tableColumns()
{
    QFETCH(QString, column);
    QFETCH(QString, type);
    QCOMPARE(
        m_erp->db()
            .scalar(QStringLiteral("SELECT column_type FROM information_schema.columns WHERE table_schema='newcrm' "
                                   "AND table_name='yt_rewind_cy_info' AND column_name=?"),
                    {column})
            .toString(),
        type);
}

void TestRewoundPage::looks()
{
    QCOMPARE(m_page->objectName(), QStringLiteral("tsRewindedCyNo"));
    QCOMPARE(ui()->GroupBox3->title(), QStringLiteral("倒筒批号"));
    QCOMPARE(ui()->GroupBox4->title(), QStringLiteral("详细信息"));
    QCOMPARE(ui()->leFastLocateRewCyNo->placeholderText(), QStringLiteral("输入后按回车"));
    QCOMPARE(ui()->DBGrid1->model()->columnCount(), 1);
    QCOMPARE(ui()->DBGrid1->columnWidth(0), 200);
    QVERIFY(ui()->DBGrid1->horizontalHeader()->isHidden());
    QCOMPARE(ui()->DBGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);

    const QList<std::pair<TDBNavigator::Button, QString>> shown = {
        {TDBNavigator::nbInsert, u"新增倒筒批号"_s},     {TDBNavigator::nbDelete, u"删除当前的倒筒批号"_s},
        {TDBNavigator::nbEdit, u"修改当前的倒筒批号"_s}, {TDBNavigator::nbPost, u"保存修改"_s},
        {TDBNavigator::nbCancel, u"放弃修改"_s},         {TDBNavigator::nbRefresh, u"刷新显示"_s}};
    for (const auto &[button, hint] : shown) {
        // isVisible() needs the window to be on screen, while isHidden() further down tells that
        // the button itself was hidden, whatever its parents do.
        QVERIFY(nav()->button(button)->isVisible());
        QCOMPARE(nav()->button(button)->toolTip(), hint);
    }
    const QList<std::pair<TDBNavigator::Button, QString>> hidden = {{TDBNavigator::nbFirst, u"第一行"_s},
                                                                    {TDBNavigator::nbPrior, u"上一行"_s},
                                                                    {TDBNavigator::nbNext, u"下一行"_s},
                                                                    {TDBNavigator::nbLast, u"最后一行"_s}};
    for (const auto &[button, hint] : hidden) {
        QVERIFY(nav()->button(button)->isHidden());
        QCOMPARE(nav()->button(button)->toolTip(), hint);
    }

    QCOMPARE(ui()->sbtSelectCyNoList->text(), QStringLiteral("修改"));
    QVERIFY(ui()->lbxOriCyNo->isEnabled()); // read-only, but it scrolls
    QCOMPARE(ui()->lbxOriCyNo->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!ui()->dbchbIsDoubleRewindedCy->isEnabled());
    QCOMPARE(ui()->dbchbIsDoubleRewindedCy->text(), QStringLiteral("双包"));
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("S捻纸管"));
    QCOMPARE(ui()->gbxRewindedCYTwistZ->title(), QStringLiteral("Z捻纸管"));

    // Typed letters are raised; at most 30 characters.
    nav()->click(TDBNavigator::nbInsert);
    // 33 characters are typed: "r1-", 26 letters and "0123". The editor keeps the first 30, which
    // ends the text at the "0", and the field gets the same raised and shortened text.
    QTest::keyClicks(ui()->deRewCyNo, QStringLiteral("r1-abcdefghijklmnopqrstuvwxyz0123"));
    QCOMPARE(ui()->deRewCyNo->text(), QStringLiteral("R1-ABCDEFGHIJKLMNOPQRSTUVWXYZ0"));
    QCOMPARE(q()->fieldValue(u"cy_no"_s).toString(), ui()->deRewCyNo->text());
    // Discards the record, so the typed number is never stored.
    nav()->click(TDBNavigator::nbCancel);
}

void TestRewoundPage::storageFormat_data()
{
    // A line end is CR LF, a lone CR or a lone LF. "A1\rB2\nC3\r\n" has three ends and gives three
    // lines, and an end at the very end adds no empty line. In "A1\n\rB2" the LF and the CR count
    // separately, which leaves an empty line between the two numbers.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("CR LF ended") << "A1\r\nB2\r\n" << QStringList{u"A1"_s, u"B2"_s};
    QTest::newRow("last line without end") << "A1\r\nB2" << QStringList{u"A1"_s, u"B2"_s};
    QTest::newRow("CR, LF and CR LF") << "A1\rB2\nC3\r\n" << QStringList{u"A1"_s, u"B2"_s, u"C3"_s};
    QTest::newRow("empty line kept") << "A1\r\n\r\nB2\r\n" << QStringList{u"A1"_s, u""_s, u"B2"_s};
    QTest::newRow("LF CR is two ends") << "A1\n\rB2" << QStringList{u"A1"_s, u""_s, u"B2"_s};
}

void TestRewoundPage::storageFormat()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, lines);
    // Checks the splitting on its own first, then through the page, so a failure shows whether the
    // parser or the display is at fault.
    QCOMPARE(TRewoundBatches::oriCyNoLines(stored), lines);
    store(QStringLiteral("R1"), nullText(), nullText(), 0, stored);
    reread();
    QCOMPARE(texts(ui()->lbxOriCyNo), lines);
}

// Where a sheet is to be taken over, storedDouble is the opposite of the expected value: 0 becomes
// 1 for A1, and 1 becomes 0 for B2. A covering type that was not taken over would therefore be
// noticed. "nylon" holds a key and not the text, because the texts are read from the server in
// initTestCase.
void TestRewoundPage::sourceChanges_data()
{
    QTest::addColumn<QString>("storedOri");
    QTest::addColumn<int>("storedDouble");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("ori");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("nylon"); // "A1", "B2" or "old"
    QTest::addColumn<int>("doubleCovered");

    const QString old = QStringLiteral("旧规格");
    // B2 is chosen first, but the list is stored sorted, and the sheet comes from the first number
    // after sorting. So A1 supplies spec, nylon text and covering type.
    QTest::newRow("B2 then A1: sorted, sheet of A1") << "" << 0 << QStringList{u"+"_s + B2, u"+"_s + A1} << true << true
                                                     << A1 + CRLF + B2 + CRLF << SpecA1 << "A1" << 1;
    QTest::newRow("B2 alone: single-covered sheet")
        << "" << 1 << QStringList{u"+"_s + B2} << true << true << B2 + CRLF << SpecB2 << "B2" << 0;
    QTest::newRow("every source removed: sheet fields stay")
        << A1 + CRLF << 1 << QStringList{u"<<"_s} << true << true << "" << old << "old" << 1;
    // "0-GONE" has no sheet and sorts before TKRW-B2, a digit coming before a letter. It stays the
    // first source, and the sheet that B2 does have is not used in its place.
    QTest::newRow("first source without a sheet: sheet fields stay")
        << u"0-GONE"_s + CRLF << 1 << QStringList{u"+"_s + B2} << true << true << u"0-GONE"_s + CRLF + B2 + CRLF << old
        << "old" << 1;
    QTest::newRow("OK without change: untouched")
        << A1 + CRLF << 0 << QStringList() << true << false << A1 + CRLF << old << "old" << 0;
    QTest::newRow("Cancel: untouched") << A1 + CRLF << 0 << QStringList{u"+"_s + B2} << false << false << A1 + CRLF
                                       << old << "old" << 0;
}

void TestRewoundPage::sourceChanges()
{
    QFETCH(QString, storedOri);
    QFETCH(int, storedDouble);
    QFETCH(QStringList, steps);
    QFETCH(bool, ok);
    QFETCH(bool, changed);
    QFETCH(QString, ori);
    QFETCH(QString, spec);
    QFETCH(QString, nylon);
    QFETCH(int, doubleCovered);

    // Turns the key into the text of sheet A1, the text of sheet B2 or the one stored with the
    // record below.
    const QString nylonText = nylon == u"A1"_s ? m_nylonA1 : nylon == u"B2"_s ? m_nylonB2 : QStringLiteral("旧锦纶");
    store(QStringLiteral("R1"), QStringLiteral("旧规格"), QStringLiteral("旧锦纶"), storedDouble, storedOri);
    reread();
    editSources(steps, ok ? SelectorScript::Close::Ok : SelectorScript::Close::Cancel);
    // An unchanged or cancelled selection must not open the record for editing; otherwise the user
    // would be left with a change to save that they never made.
    QCOMPARE(q()->state(), changed ? TSqlQuery::State::Edit : TSqlQuery::State::Browse);
    QCOMPARE(texts(ui()->lbxOriCyNo), TRewoundBatches::oriCyNoLines(ori));
    QCOMPARE(q()->fieldValue(u"ori_cy_no"_s).toString(), ori);
    QCOMPARE(ui()->DBText1->text(), spec);
    QCOMPARE(ui()->DBText2->text(), nylonText);
    QCOMPARE(ui()->dbchbIsDoubleRewindedCy->isChecked(), doubleCovered == 1);
    // The record is in Browse state here, so there is nothing to post.
    if (!changed)
        return;

    // Saved only when posted.
    QCOMPARE(m_erp->rewound(u"R1"_s, u"ori_cy_no"_s).toString(), storedOri);
    nav()->click(TDBNavigator::nbPost);
    // Back in Browse means the post went through; a refused one would also show in the stored
    // values that follow.
    QCOMPARE(q()->state(), TSqlQuery::State::Browse);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"ori_cy_no"_s).toString(), ori);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"cy_spec"_s).toString(), spec);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"nylon_attr"_s).toString(), nylonText);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"double_covered"_s).toInt(), doubleCovered);
}

// With no record to edit, the same button starts a new one, and the sheet is taken over into it.
// The batch number is still missing at that point and has to be typed before the post; "r9" is
// stored as R9.
void TestRewoundPage::editOnAnEmptyTableStartsARecord()
{
    QVERIFY(q()->isEmpty());
    editSources({u"+"_s + A1});
    QCOMPARE(q()->state(), TSqlQuery::State::Insert);
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList{A1});
    QCOMPARE(ui()->DBText1->text(), SpecA1);
    QTest::keyClicks(ui()->deRewCyNo, QStringLiteral("r9"));
    nav()->click(TDBNavigator::nbPost);
    QCOMPARE(m_erp->rewoundCount(), 1);
    QCOMPARE(m_erp->rewound(u"R9"_s, u"ori_cy_no"_s).toString(), A1 + CRLF);
    QCOMPARE(m_erp->rewound(u"R9"_s, u"double_covered"_s).toInt(), 1);
}

void TestRewoundPage::sourceListLimit_data()
{
    QTest::addColumn<int>("batches");
    QTest::addColumn<bool>("accepted");
    // 30 characters and CR LF each: 128 fill 4096 characters exactly.
    QTest::newRow("4096 characters") << 128 << true;
    QTest::newRow("4128 characters") << 129 << false;
}

// Each row adds its own sheets, fills the list through the selector and expects either a stored
// text of full length or a refusal that leaves the record as it was.
void TestRewoundPage::sourceListLimit()
{
    QFETCH(int, batches);
    QFETCH(bool, accepted);
    QStringList numbers;
    for (int i = 0; i < batches; ++i) {
        // "TKRW-LIMIT-" and three digits make 14 characters, filled up with X to 30. The leading
        // zeros make the text order the same as the counting order, so the sorted list the page
        // stores equals "numbers".
        numbers << QStringLiteral("TKRW-LIMIT-%1").arg(i, 3, 10, QLatin1Char('0')).leftJustified(30, QLatin1Char('X'));
        m_erp->addSheet(numbers.last(), QStringLiteral("长"), QStringLiteral("{}"));
    }
    // The second data row inserts the same numbers again, so these sheets must go at the end of
    // each row and not with the scratch rows at the end of the run.
    const auto removeSheets = qScopeGuard(
        [&] { m_erp->db().exec(QStringLiteral("DELETE FROM ct_technology WHERE batch_num LIKE 'TKRW-LIMIT-%'")); });
    store(QStringLiteral("R1"), QStringLiteral("旧规格"), nullText(), 0, A1 + CRLF);
    reread();

    TFakeDialogs dialogs;
    // A1 has to leave the list first. Its 7 characters and CR LF would add 9, and 128 batches
    // would then come to 4105 instead of 4096.
    QStringList steps{u"<<"_s};
    for (const QString &n : std::as_const(numbers))
        steps << u"+"_s + n;
    editSources(steps);
    if (accepted) {
        QVERIFY(dialogs.messages.isEmpty());
        nav()->click(TDBNavigator::nbPost);
        QCOMPARE(m_erp->rewound(u"R1"_s, u"ori_cy_no"_s).toString(), TRewoundBatches::oriCyNoText(numbers));
        QCOMPARE(m_erp->rewound(u"R1"_s, u"ori_cy_no"_s).toString().size(), 4096);
        return;
    }
    QCOMPARE(dialogs.messages.size(), 1);
    // The message has to name both the limit and the length reached: 129 times 32 is 4128.
    QVERIFY2(dialogs.lastText().contains(QStringLiteral("4096")) && dialogs.lastText().contains(QStringLiteral("4128")),
             qPrintable(dialogs.lastText()));
    // The refusal comes before the record is touched, so the state is still Browse and sources and
    // spec are those stored at the start.
    QCOMPARE(q()->state(), TSqlQuery::State::Browse);
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList{A1});
    QCOMPARE(ui()->DBText1->text(), QStringLiteral("旧规格"));
    QCOMPARE(m_erp->rewound(u"R1"_s, u"ori_cy_no"_s).toString(), A1 + CRLF);
}

// A weight of -1 stands for "the weight of A05", which beforePostCopy reads from the server. An
// invalid QVariant stands for NULL, the result for a code that the catalogue does not have.
void TestRewoundPage::beforePostCopy_data()
{
    QTest::addColumn<int>("doubleCovered");
    QTest::addColumn<QString>("codeS");
    QTest::addColumn<QString>("sTitle");
    QTest::addColumn<bool>("zShown");
    QTest::addColumn<QVariant>("codeZ");
    QTest::addColumn<QVariant>("weightZ");
    QTest::newRow("double-covered: Z is a copy of S") << 1 << "A05"
                                                      << "纸管" << false << QVariant(u"A05"_s) << QVariant(-1);
    QTest::newRow("double-covered, code not in the catalogue") << 1 << "NOPE"
                                                               << "纸管" << false << QVariant(u"NOPE"_s) << QVariant();
    QTest::newRow("single-covered: Z unchanged") << 0 << "A05"
                                                 << "S捻纸管" << true << QVariant(u"Z-OLD"_s) << QVariant(77);
}

void TestRewoundPage::beforePostCopy()
{
    QFETCH(int, doubleCovered);
    QFETCH(QString, codeS);
    QFETCH(QString, sTitle);
    QFETCH(bool, zShown);
    QFETCH(QVariant, codeZ);
    QFETCH(QVariant, weightZ);
    // Read from the table instead of written into the test, so that a change of the sample weight
    // does not break it.
    const int weightA05 =
        m_erp->db().scalar(QStringLiteral("SELECT pt_weight FROM yt_paper_tube WHERE pt_code='A05'")).toInt();
    if (weightZ == QVariant(-1))
        weightZ = weightA05;
    store(QStringLiteral("R1"), nullText(), nullText(), doubleCovered);
    // Needs no WHERE, since R1 is the only row. The old Z values show whether the post replaced
    // them with those of S or left them alone.
    m_erp->db().exec(QStringLiteral("UPDATE yt_rewind_cy_info SET pt_code_z='Z-OLD', pt_weight_z=77"));
    reread();

    ui()->dcbxRewPTCodeS->setFocus();
    typeText(ui()->dcbxRewPTCodeS->lineEdit(), codeS);
    // Leaving the picker is what carries the typed code into the record; the Edit state checked
    // next is the result.
    ui()->leFastLocateRewCyNo->setFocus(); // editing ends
    QCOMPARE(q()->state(), TSqlQuery::State::Edit);
    nav()->click(TDBNavigator::nbPost);

    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_code_s"_s).toString(), codeS);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_code_z"_s), codeZ);
    // Compared apart from the number, because toInt() turns NULL into 0 and would hide the
    // difference.
    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_weight_z"_s).isNull(), weightZ.isNull());
    if (!weightZ.isNull())
        QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_weight_z"_s).toInt(), weightZ.toInt());
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), sTitle);
    QCOMPARE(ui()->gbxRewindedCYTwistZ->isVisible(), zShown);
}

// "typed" goes into both pickers, and "catalogueCode" is the entry it must find. The look-up
// ignores blanks at both ends and otherwise wants the exact text, letter case included: "  A05\t"
// finds A05, while "a05" finds nothing.
void TestRewoundPage::tubeWeight_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("catalogueCode"); // empty: not in the catalogue
    QTest::newRow("exact code") << "A05"
                                << "A05";
    QTest::newRow("lower case gets no weight") << "a05"
                                               << "";
    QTest::newRow("blanks around are trimmed") << "  A05\t"
                                               << "A05";
    QTest::newRow("not in the catalogue") << "NOPE"
                                          << "";
    QTest::newRow("quote and backslash") << "TK'Q\\1"
                                         << "TK'Q\\1";
    QTest::newRow("percent and underscore") << "TK%_2"
                                            << "TK%_2";
    // As a LIKE pattern, "TK_%2" would match the scratch code "TK%_2". Getting no weight shows
    // that the code is compared as plain text.
    QTest::newRow("underscore is no wildcard") << "TK_%2"
                                               << "";
    QTest::newRow("Chinese") << "纸管三"
                             << "纸管三";
    // The name of this row also switches the connection; see init().
    QTest::newRow("4-byte, utf8mb4 connection") << "纸管😀4"
                                                << "纸管😀4";
}

void TestRewoundPage::tubeWeight()
{
    QFETCH(QString, typed);
    QFETCH(QString, catalogueCode);
    store(QStringLiteral("R1"), nullText(), nullText(), 0);
    // Old weights that no look-up produced. They have to be replaced by the new weight or, for an
    // unknown code, by NULL; a leftover 99 or 98 means the look-up did not run.
    m_erp->db().exec(QStringLiteral("UPDATE yt_rewind_cy_info SET pt_weight_s=99, pt_weight_z=98"));
    reread();
    // A known starting point: after a successful look-up the catalogue stands on the code found,
    // after a failed one still on C16.
    QVERIFY(m_catalogue->locate(u"pt_code"_s, u"C16"_s));

    // Both pickers: the S code gives the S weight, the Z code the Z weight.
    for (TDBComboBox *picker : {ui()->dcbxRewPTCodeS, ui()->dcbxRewPTCodeZ}) {
        picker->setFocus();
        typeText(picker->lineEdit(), typed);
        // Return ends the editing without moving the focus, which sets off the weight look-up.
        QTest::keyClick(picker->lineEdit(), Qt::Key_Return);
    }
    QVariant expected;
    if (!catalogueCode.isEmpty()) {
        // BINARY compares the exact text, so the server's collation cannot supply the weight of a
        // code that differs in letter case.
        expected = m_erp->db().scalar(
            QStringLiteral("SELECT pt_weight FROM yt_paper_tube WHERE BINARY pt_code = BINARY ?"), {catalogueCode});
        QCOMPARE(m_catalogue->fieldValue(u"pt_code"_s).toString(), catalogueCode); // the catalogue follows
    } else {
        QCOMPARE(m_catalogue->fieldValue(u"pt_code"_s).toString(), QStringLiteral("C16"));
    }
    for (const QString &field : {u"pt_weight_s"_s, u"pt_weight_z"_s}) {
        QCOMPARE(q()->fieldValue(field).isNull(), expected.isNull());
        QCOMPARE(q()->fieldValue(field).toInt(), expected.toInt());
    }
    // An unknown code must show an empty text and not "0".
    QCOMPARE(ui()->DBText3->text(), expected.isNull() ? QString() : expected.toString());
    nav()->click(TDBNavigator::nbPost);
    // The code is stored as typed; only the look-up trims it.
    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_code_s"_s).toString(), typed);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_code_z"_s).toString(), typed);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_weight_s"_s).isNull(), expected.isNull());
    QCOMPARE(m_erp->rewound(u"R1"_s, u"pt_weight_s"_s).toInt(), expected.toInt());
}

void TestRewoundPage::pickerListsFollowTheCatalogueOnlyAfterReentering()
{
    store(QStringLiteral("R1"), nullText(), nullText(), 0);
    reread();
    QStringList codes;
    // Taken in query order, so the pickers are also checked for keeping the order of the
    // catalogue.
    for (int r = 0; r < m_catalogue->recordCount(); ++r)
        codes << m_catalogue->value(r, m_catalogue->fieldIndex(u"pt_code"_s)).toString();

    // Entering one picker fills the lists of both, which is why S is checked although Z got the
    // focus.
    ui()->dcbxRewPTCodeZ->setFocus();
    QCOMPARE(ui()->dcbxRewPTCodeS->items(), codes);
    QCOMPARE(ui()->dcbxRewPTCodeZ->items(), codes);
    QCOMPARE(ui()->dcbxRewPTCodeS->currentText(), QString()); // the list leaves the shown code alone
    QCOMPARE(q()->state(), TSqlQuery::State::Browse);

    // A tube kind added to the catalogue while the page is shown.
    m_catalogue->append();
    m_catalogue->setFieldValue(u"pt_code"_s, QStringLiteral("TKRW-NEW"));
    m_catalogue->setFieldValue(u"pt_spec"_s, Marker);
    m_catalogue->post();
    // Going out of the pickers and back in is not enough to renew the lists; that takes
    // pageEntered().
    ui()->dcbxRewPTCodeS->setFocus();
    ui()->leFastLocateRewCyNo->setFocus();
    ui()->dcbxRewPTCodeZ->setFocus();
    QVERIFY(!ui()->dcbxRewPTCodeS->items().contains(QStringLiteral("TKRW-NEW")));
    QVERIFY(!ui()->dcbxRewPTCodeZ->items().contains(QStringLiteral("TKRW-NEW")));

    m_page->pageEntered();
    // Puts the focus outside the pickers first, so that the next call is a real entry into S and
    // not a focus it already had.
    ui()->leFastLocateRewCyNo->setFocus();
    ui()->dcbxRewPTCodeS->setFocus();
    QVERIFY(ui()->dcbxRewPTCodeS->items().contains(QStringLiteral("TKRW-NEW")));
    QVERIFY(ui()->dcbxRewPTCodeZ->items().contains(QStringLiteral("TKRW-NEW")));
}

// Walks between a double-covered and a single-covered record in both directions. Title and
// visibility of the tube groups, the check box and the source list have to follow every change of
// record, every takeover and every cancel.
void TestRewoundPage::displayFollowsTheCurrentRecord()
{
    store(QStringLiteral("R1"), QStringLiteral("规格一"), nullText(), 1, A1 + CRLF);
    store(QStringLiteral("R2"), QStringLiteral("规格二"), nullText(), 0, B2 + CRLF + A1 + CRLF);
    reread();
    QVERIFY(q()->locate(u"cy_no"_s, u"R1"_s));
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList{A1});
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("纸管"));
    // A double-covered batch has one kind of tube, so the Z group disappears and the S group loses
    // its twist from the title.
    QVERIFY(ui()->gbxRewindedCYTwistZ->isHidden());
    QVERIFY(ui()->dbchbIsDoubleRewindedCy->isChecked());
    QCOMPARE(ui()->deRewCyNo->text(), QStringLiteral("R1"));

    QVERIFY(q()->locate(u"cy_no"_s, u"R2"_s));
    // R2 is stored as B2, A1 and shown in that order: display keeps the stored order, and sorting
    // happens in the selector.
    QCOMPARE(texts(ui()->lbxOriCyNo), (QStringList{B2, A1}));
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("S捻纸管"));
    QVERIFY(!ui()->gbxRewindedCYTwistZ->isHidden());
    QVERIFY(!ui()->dbchbIsDoubleRewindedCy->isChecked());
    QCOMPARE(ui()->DBText1->text(), QStringLiteral("规格二"));

    // The groups follow a covering type taken over from a sheet at once; the cancel shows the stored
    // record again.
    editSources({u"<<"_s, u"+"_s + A1});
    QVERIFY(ui()->dbchbIsDoubleRewindedCy->isChecked());
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("纸管"));
    QVERIFY(ui()->gbxRewindedCYTwistZ->isHidden());
    nav()->click(TDBNavigator::nbCancel);
    QCOMPARE(texts(ui()->lbxOriCyNo), (QStringList{B2, A1}));
    QVERIFY(!ui()->dbchbIsDoubleRewindedCy->isChecked());
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("S捻纸管"));
    QVERIFY(!ui()->gbxRewindedCYTwistZ->isHidden());
    // And from a double-covered record to a single-covered source.
    QVERIFY(q()->locate(u"cy_no"_s, u"R1"_s));
    QVERIFY(ui()->gbxRewindedCYTwistZ->isHidden());
    editSources({u"<<"_s, u"+"_s + B2});
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("S捻纸管"));
    QVERIFY(!ui()->gbxRewindedCYTwistZ->isHidden());
    nav()->click(TDBNavigator::nbCancel);

    // A new record shows no sources and both groups.
    QVERIFY(q()->locate(u"cy_no"_s, u"R1"_s));
    // Starts from the double-covered R1, so that a hidden Z group left over from it would be
    // noticed.
    nav()->click(TDBNavigator::nbInsert);
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList());
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("S捻纸管"));
    QVERIFY(!ui()->gbxRewindedCYTwistZ->isHidden());
}

// Opening, posting and cancelling bring the focus to the locate field, inserting brings it to the
// batch number, and editing moves nothing.
void TestRewoundPage::focusRules()
{
    store(QStringLiteral("R1"), nullText(), nullText(), 0);
    reread();
    QCOMPARE(QApplication::focusWidget(), ui()->leFastLocateRewCyNo); // after open
    nav()->click(TDBNavigator::nbInsert);
    QCOMPARE(QApplication::focusWidget(), ui()->deRewCyNo);
    QTest::keyClicks(ui()->deRewCyNo, QStringLiteral("r2"));
    // Moves the focus elsewhere before the post, so that its return to the locate field has to
    // come from the post.
    ui()->dcbxRewPTCodeS->setFocus();
    nav()->click(TDBNavigator::nbPost);
    QCOMPARE(QApplication::focusWidget(), ui()->leFastLocateRewCyNo);
    nav()->click(TDBNavigator::nbEdit);
    QCOMPARE(QApplication::focusWidget(), ui()->leFastLocateRewCyNo); // editing leaves it
    ui()->deRewCyNo->setFocus();
    nav()->click(TDBNavigator::nbCancel);
    QCOMPARE(QApplication::focusWidget(), ui()->leFastLocateRewCyNo);
    QCOMPARE(m_erp->rewound(u"R2"_s, u"cy_no"_s).toString(), QStringLiteral("R2"));
}

void TestRewoundPage::fastLocate_data()
{
    // "current" is the batch number expected afterwards. Two values are special: empty means the
    // not-found message with the record unchanged, and "first" is replaced in fastLocate by the
    // first row of the query.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("current"); // empty: "没有找到"
    QTest::newRow("prefix, letter case ignored") << "r2401"
                                                 << "R2401";
    // The table's key orders the rows the server returns; whatever it is, the first one counts.
    QTest::newRow("first in query order") << "R240"
                                          << "first";
    QTest::newRow("blanks trimmed") << "  r2403 "
                                    << "R2403";
    QTest::newRow("not a prefix") << "2401"
                                  << "";
    // Blank input leaves R2403, the record the test starts on, and shows no message; an unknown
    // number like "2401" does show one.
    QTest::newRow("blank does nothing") << "   "
                                        << "R2403";
}

void TestRewoundPage::fastLocate()
{
    QFETCH(QString, typed);
    QFETCH(QString, current);
    // Inserted out of order on purpose, so that the order of insertion is not mistaken for the
    // order of the query.
    for (const char *cyNo : {"R2402", "R2401", "R2403"})
        store(QString::fromLatin1(cyNo), nullText(), nullText(), 0);
    reread();
    if (current == QLatin1String("first"))
        current = q()->value(0, q()->fieldIndex(u"cy_no"_s)).toString();
    // For "  r2403 " the record is the same before and after; there it is the absence of a message
    // that shows the batch was found.
    QVERIFY(q()->locate(u"cy_no"_s, u"R2403"_s));
    TFakeDialogs dialogs;
    ui()->leFastLocateRewCyNo->setText(typed);
    QTest::keyClick(ui()->leFastLocateRewCyNo, Qt::Key_Return);
    if (current.isEmpty()) {
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("没有找到")});
        QCOMPARE(q()->fieldValue(u"cy_no"_s).toString(), QStringLiteral("R2403"));
    } else {
        QVERIFY(dialogs.messages.isEmpty());
        QCOMPARE(q()->fieldValue(u"cy_no"_s).toString(), current);
    }
    // The input stays in the field as typed, with blanks and letter case; trimming applies to the
    // search alone.
    QCOMPARE(ui()->leFastLocateRewCyNo->text(), typed);
}

void TestRewoundPage::deletingTheLastRecordReopensTheList()
{
    store(QStringLiteral("R1"), nullText(), nullText(), 1, A1 + CRLF);
    reread();
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("纸管"));
    TFakeDialogs dialogs;
    // Queued before the click, because the confirmation is asked and answered while the click is
    // still running.
    dialogs.answers.enqueue(TDialogs::Button::Yes);
    nav()->click(TDBNavigator::nbDelete);
    QCOMPARE(dialogs.messages.size(), 1); // asked first
    QCOMPARE(m_erp->rewoundCount(), 0);
    // The page has asked for the reopening by now, but the handler in init() queues it, so it
    // cannot have run before the event loop turns. QTRY_COMPARE then turns the loop until it has.
    QCOMPARE(m_reopens, 0); // not inside the delete
    QTRY_COMPARE(m_reopens, 1);
    QVERIFY(q()->active());
    QVERIFY(q()->isEmpty());
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList());
    QCOMPARE(ui()->gbxRewindedCYTwistS->title(), QStringLiteral("S捻纸管"));
    QVERIFY(!ui()->gbxRewindedCYTwistZ->isHidden());
    // The deletion was committed: another session sees it as well.
    TestErp::Direct other;
    QCOMPARE(other.scalar(QStringLiteral("SELECT COUNT(*) FROM yt_rewind_cy_info")).toInt(), 0);
}

// 1062 is the server's error for a duplicate key and 1406 the one for a text longer than its
// column. Each has a plain sentence of its own in front of the technical message.
void TestRewoundPage::refusedWrite_data()
{
    QTest::addColumn<QString>("cyNo");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("sentence"); // before the refusal, in plain words
    QTest::newRow("duplicate new batch") << "R2" << true << 1062 << QStringLiteral("倒筒批号 R2 已经存在");
    QTest::newRow("duplicate by a change") << "R2" << false << 1062 << QStringLiteral("倒筒批号 R2 已经存在");
    QTest::newRow("31 characters") << QString(31, QLatin1Char('L')) << true << 1406
                                   << QStringLiteral("倒筒批号太长：最多 30 个字符");
}

void TestRewoundPage::refusedWrite()
{
    QFETCH(QString, cyNo);
    QFETCH(bool, insert);
    QFETCH(int, errorNumber);
    QFETCH(QString, sentence);
    store(QStringLiteral("R1"), QStringLiteral("规格一"), nullText(), 0, A1 + CRLF);
    store(QStringLiteral("R2"), QStringLiteral("规格二"), nullText(), 0, B2 + CRLF);
    reread();
    QVERIFY(q()->locate(u"cy_no"_s, u"R1"_s));
    TFakeDialogs dialogs;
    if (insert)
        nav()->click(TDBNavigator::nbInsert);
    else
        nav()->click(TDBNavigator::nbEdit);
    // Sets the field directly and so goes round the editor, which would cut the text at 30
    // characters. This way the 31 characters reach the server, and the refusal is the server's.
    q()->setFieldValue(u"cy_no"_s, cyNo);
    nav()->click(TDBNavigator::nbPost);
    QCOMPARE(dialogs.messages.size(), 1);
    // Stops after the error number and the colon, because the rest is the server's own wording.
    const QString prefix =
        sentence + QStringLiteral("\nqryRewindCyInfo更新服务器上的数据时遇到错误[%1]: ").arg(errorNumber);
    QVERIFY2(dialogs.lastText().startsWith(prefix), qPrintable(dialogs.lastText()));
    // The refused post leads to a refresh that runs from the event loop. The checks below depend
    // on it, since they expect the records as read again.
    QTRY_COMPARE(m_refreshes, 1);
    // Re-read: what the server holds, the first record current.
    QCOMPARE(q()->recordCount(), 2);
    QCOMPARE(q()->recNo(), 0);
    QCOMPARE(m_erp->rewoundCount(), 2);
    QCOMPARE(m_erp->rewound(u"R1"_s, u"cy_spec"_s).toString(), QStringLiteral("规格一"));
    QCOMPARE(m_erp->rewound(u"R2"_s, u"ori_cy_no"_s).toString(), B2 + CRLF);
    // Both the field values and the source list must be those stored, with nothing left of the
    // refused change.
    QVERIFY(q()->locate(u"cy_no"_s, u"R1"_s));
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList{A1});
}

// The last two rows hold the same kind of text but differ in the connection, which init() derives
// from the row name.
void TestRewoundPage::unusualTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << "TKRW'Q\"1";
    QTest::newRow("backslash") << "TKRW\\2";
    QTest::newRow("percent and underscore") << "TKRW%_3";
    QTest::newRow("spaces around") << " TKRW 4 ";
    QTest::newRow("Chinese") << "倒筒批号五";
    QTest::newRow("4-byte, utf8mb4 connection") << "TKRW😀6";
    // The default setting "utf8" is asked of the server as utf8mb4: stored and found exactly.
    QTest::newRow("4-byte, default utf8 setting") << "TKRW😀7";
}

// One text serves as source batch, new batch number and tube code at once, so a single post sends
// it through several columns and look-ups.
void TestRewoundPage::unusualTexts()
{
    QFETCH(QString, text);
    // Differs from row to row, so the spec found later shows which sheet was read. It also fits
    // the 20 characters of cy_spec.
    const QString spec = QStringLiteral("规格-") + text.trimmed();
    // p302 = 1 makes the record double-covered, which is why the Z code is expected to equal the
    // typed S code after the post.
    m_erp->addSheet(text, spec, QStringLiteral(R"({"p302":"1"})"));
    const auto removeSheet = qScopeGuard([&] {
        m_erp->db().exec(QStringLiteral("DELETE FROM ct_technology WHERE BINARY batch_num = BINARY ?"), {text});
    });
    TFakeDialogs dialogs;
    nav()->click(TDBNavigator::nbInsert);
    // Set on the field and not typed, since the editor raises letters and the test wants the text
    // stored exactly as given.
    q()->setFieldValue(u"cy_no"_s, text);
    editSources({u"+"_s + text});
    ui()->dcbxRewPTCodeS->setFocus();
    typeText(ui()->dcbxRewPTCodeS->lineEdit(), text);
    nav()->click(TDBNavigator::nbPost);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));

    QCOMPARE(m_erp->rewound(text, u"cy_no"_s).toString(), text);
    QCOMPARE(m_erp->rewound(text, u"ori_cy_no"_s).toString(), text + CRLF);
    QCOMPARE(m_erp->rewound(text, u"cy_spec"_s).toString(), spec); // the sheet was found by its exact number
    QCOMPARE(m_erp->rewound(text, u"pt_code_s"_s).toString(), text);
    QCOMPARE(m_erp->rewound(text, u"pt_code_z"_s).toString(), text);

    // Read back exactly and found by the fast locate.
    reread();
    QVERIFY(q()->locate(u"cy_no"_s, text));
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList{text});
    q()->first();
    // A second record, so that the locate has something to tell the wanted one from.
    store(QStringLiteral("AAA"), nullText(), nullText(), 0);
    reread();
    ui()->leFastLocateRewCyNo->setText(text);
    QTest::keyClick(ui()->leFastLocateRewCyNo, Qt::Key_Return);
    // The locate trims its input, so a number stored with blanks around it, like " TKRW 4 ", is
    // left out of this check.
    if (text.trimmed() == text) {
        QVERIFY(dialogs.messages.isEmpty());
        QCOMPARE(q()->fieldValue(u"cy_no"_s).toString(), text);
    }
}

void TestRewoundPage::sourceListScrolls()
{
    QStringList sources;
    for (int i = 0; i < 60; ++i)
        sources << QStringLiteral("TKRW-S%1").arg(i, 2, 10, QLatin1Char('0'));
    // 60 numbers of 8 characters with CR LF come to 600 characters, far below the column's 4096.
    store(QStringLiteral("R1"), nullText(), nullText(), 0, TRewoundBatches::oriCyNoText(sources));
    reread();
    QListWidget *list = ui()->lbxOriCyNo;
    QCOMPARE(list->count(), 60);
    QVERIFY(list->isEnabled());
    // Not capped at a few lines: it takes the height the page leaves, and scrolls to the last one.
    QTRY_VERIFY2(list->height() > 160, qPrintable(QString::number(list->height())));
    // Retried, because the layout gives the list its final height, and with it the scroll range,
    // while events are being processed.
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    QVERIFY(list->verticalScrollBar()->isEnabled());
    const QRect lastBefore = list->visualItemRect(list->item(59));
    // Makes sure that the last entry is out of sight to begin with; otherwise the End key would
    // prove nothing.
    QVERIFY(!list->viewport()->rect().contains(lastBefore));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->item(59))));
    QCOMPARE(q()->state(), TSqlQuery::State::Browse); // looking is not editing
}

// Width 0 leaves the column as it is. The other rows alter it to less and to more than 30, so a
// limit fixed in the program would fail in one direction or the other.
void TestRewoundPage::editorsTakeTheColumnsLength_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("width"); // 0: as the table ships
    QTest::addColumn<int>("maxChars");
    QTest::newRow("batch number") << "cy_no" << 0 << 30;
    QTest::newRow("S tube") << "pt_code_s" << 0 << 30;
    QTest::newRow("Z tube") << "pt_code_z" << 0 << 30;
    // The limit is the server's, not the program's: a plant table with other widths is followed.
    QTest::newRow("batch number, 12 wide") << "cy_no" << 12 << 12;
    QTest::newRow("S tube, 8 wide") << "pt_code_s" << 8 << 8;
    QTest::newRow("Z tube, 40 wide") << "pt_code_z" << 40 << 40;
}

void TestRewoundPage::editorsTakeTheColumnsLength()
{
    QFETCH(QString, column);
    QFETCH(int, width);
    QFETCH(int, maxChars);
    commitOpenWork();
    if (width > 0) {
        // MODIFY replaces the whole column definition, so the null rule has to be stated again:
        // cy_no is the key and may not be NULL, the tube codes may be.
        const QString null = column == QLatin1String("cy_no") ? QStringLiteral("NOT NULL") : QStringLiteral("NULL");
        m_erp->db().exec(
            QStringLiteral("ALTER TABLE yt_rewind_cy_info MODIFY %1 VARCHAR(%2) %3").arg(column).arg(width).arg(null));
    }
    // Runs while the page still exists, so its open work is committed first or the ALTER would
    // wait for it. For width 0 it sets the 30 the column already has.
    const auto restore = qScopeGuard([&] {
        commitOpenWork();
        const QString null = column == QLatin1String("cy_no") ? QStringLiteral("NOT NULL") : QStringLiteral("NULL");
        m_erp->db().exec(QStringLiteral("ALTER TABLE yt_rewind_cy_info MODIFY %1 VARCHAR(30) %2").arg(column, null));
    });
    // A page made now reads the table as it is.
    m_window.reset();
    m_window = std::make_unique<QMainWindow>();
    m_page = new TRewoundPage(m_tubes);
    m_window->setCentralWidget(m_page);
    m_window->show();
    m_page->pageEntered();
    QCOMPARE(q()->fieldMaxChars(column), maxChars);

    // The two pickers are combo boxes, and the length limit is checked on the line edit inside
    // them.
    QLineEdit *editor = column == QLatin1String("cy_no")       ? static_cast<QLineEdit *>(ui()->deRewCyNo)
                        : column == QLatin1String("pt_code_s") ? ui()->dcbxRewPTCodeS->lineEdit()
                                                               : ui()->dcbxRewPTCodeZ->lineEdit();
    nav()->click(TDBNavigator::nbInsert);
    editor->setFocus();
    // Typed, and with a 4-byte character, which the server counts as one.
    const QString typed = QStringLiteral("A😀") + QString(maxChars + 5, QLatin1Char('B'));
    typeText(editor, QStringLiteral("A😀"));
    QTest::keyClicks(editor, QString(maxChars + 5, QLatin1Char('B')));
    const QString kept = typed.left(maxChars + 1); // "A", the emoji as two UTF-16 units, then Bs
    QCOMPARE(editor->text(), kept);
    QCOMPARE(q()->fieldValue(column).toString(), kept);
    nav()->click(TDBNavigator::nbCancel);
}

void TestRewoundPage::takenOverTextTooLong_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("taken");
    QTest::newRow("20 characters") << QString(20, QLatin1Char('D')) << true;
    // 21 UTF-16 units but 20 characters, so it fits; a check by QString::size() would refuse it.
    QTest::newRow("20 with a 4-byte character") << QStringLiteral("😀") + QString(19, QLatin1Char('D')) << true;
    QTest::newRow("21 characters") << QString(21, QLatin1Char('D')) << false;
    QTest::newRow("100 characters") << QString(100, QLatin1Char('D')) << false;
}

// The text comes from a sheet and not from an editor, so no input limit has shortened it. It has
// to be refused as a whole, not cut, and refusing it must not cost the user what they have typed
// so far.
void TestRewoundPage::takenOverTextTooLong()
{
    QFETCH(QString, spec);
    QFETCH(bool, taken);
    const QString source = QStringLiteral("TKRW-LONGSPEC");
    m_erp->addSheet(source, spec, QStringLiteral(R"({"p302":"1"})"));
    const auto removeSheet = qScopeGuard(
        [&] { m_erp->db().exec(QStringLiteral("DELETE FROM ct_technology WHERE batch_num = ?"), {source}); });
    // Stays in the table throughout, so in the refused case a count of 1 means that the new record
    // has not been written.
    store(QStringLiteral("R1"), QStringLiteral("旧规格"), QStringLiteral("旧锦纶"), 0, A1 + CRLF);
    reread();
    TFakeDialogs dialogs;

    // A new record with what the user typed so far.
    nav()->click(TDBNavigator::nbInsert);
    QTest::keyClicks(ui()->deRewCyNo, QStringLiteral("r5"));
    ui()->dcbxRewPTCodeS->setFocus();
    QTest::keyClicks(ui()->dcbxRewPTCodeS->lineEdit(), QStringLiteral("A05"));
    editSources({u"+"_s + source});
    if (taken) {
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
        QCOMPARE(ui()->DBText1->text(), spec);
        nav()->click(TDBNavigator::nbPost);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
        QCOMPARE(m_erp->rewound(u"R5"_s, u"cy_spec"_s).toString(), spec);
        return;
    }
    // Told before anything is written; the record stays as the user left it.
    QCOMPARE(dialogs.messages.size(), 1);
    // The message must tell which source, which field and which limit, since the user sees none of
    // these lengths on the page.
    QVERIFY2(dialogs.lastText().contains(source) && dialogs.lastText().contains(QStringLiteral("规格")) &&
                 dialogs.lastText().contains(QStringLiteral("20")),
             qPrintable(dialogs.lastText()));
    QCOMPARE(q()->state(), TSqlQuery::State::Insert);
    QCOMPARE(ui()->deRewCyNo->text(), QStringLiteral("R5"));
    QCOMPARE(ui()->dcbxRewPTCodeS->currentText(), QStringLiteral("A05"));
    QCOMPARE(texts(ui()->lbxOriCyNo), QStringList());
    // Null, and not an old or shortened text: the takeover left every field of the new record
    // alone.
    QVERIFY(q()->fieldValue(u"cy_spec"_s).isNull());
    QCOMPARE(m_erp->rewoundCount(), 1);
    // What was typed can still be saved.
    nav()->click(TDBNavigator::nbPost);
    // Still the one message from the refused takeover; the post added none.
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(m_erp->rewound(u"R5"_s, u"pt_code_s"_s).toString(), QStringLiteral("A05"));
}

// The page has to find out by itself which columns identify a row: the primary key where there is
// one, else the unique key. With an id column added, id is expected although cy_no is unique as
// well.
void TestRewoundPage::writesByTheServersKey_data()
{
    QTest::addColumn<QString>("alter"); // how the table is keyed instead of the shipped primary key on cy_no
    QTest::addColumn<QStringList>("key");
    QTest::newRow("primary key on cy_no") << QString() << QStringList{u"cy_no"_s};
    QTest::newRow("unique key on cy_no only")
        << "DROP PRIMARY KEY, ADD UNIQUE KEY uk_tk_rewind_cy_no (cy_no)" << QStringList{u"cy_no"_s};
    QTest::newRow("an id column of its own")
        << "DROP PRIMARY KEY, ADD COLUMN id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY FIRST, "
           "ADD UNIQUE KEY uk_tk_rewind_cy_no (cy_no)"
        << QStringList{u"id"_s};
}

void TestRewoundPage::writesByTheServersKey()
{
    QFETCH(QString, alter);
    QFETCH(QStringList, key);
    // The shipped table has no id column: the plant's table is keyed by the batch number.
    QCOMPARE(m_erp->db()
                 .scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='newcrm' "
                                        "AND TABLE_NAME='yt_rewind_cy_info' AND COLUMN_NAME='id'"))
                 .toInt(),
             0);
    // The page from init() has read the table, and the ALTER below would wait for its transaction.
    commitOpenWork();
    if (!alter.isEmpty())
        m_erp->db().exec(QStringLiteral("ALTER TABLE yt_rewind_cy_info ") + alter);
    // Undoes the change in an order the server accepts. Dropping the id column takes its primary
    // key with it, and only then is there room for the primary key on cy_no, as a table can have
    // just one.
    const auto restore = qScopeGuard([&] {
        if (alter.isEmpty())
            return;
        commitOpenWork();
        m_erp->db().exec(QStringLiteral("DELETE FROM yt_rewind_cy_info"));
        if (key.contains(QStringLiteral("id")))
            m_erp->db().exec(QStringLiteral("ALTER TABLE yt_rewind_cy_info DROP COLUMN id"));
        m_erp->db().exec(
            QStringLiteral("ALTER TABLE yt_rewind_cy_info DROP KEY uk_tk_rewind_cy_no, ADD PRIMARY KEY (cy_no)"));
    });
    // Stored after the ALTER, so that with an id column the rows get their numbers on insertion.
    store(QStringLiteral("R1"), QStringLiteral("规格一"), nullText(), 0);
    store(QStringLiteral("R2"), QStringLiteral("规格二"), nullText(), 0);
    // A new page is needed because the one from init() read its key columns before the table was
    // altered.
    m_window.reset();
    m_window = std::make_unique<QMainWindow>();
    m_page = new TRewoundPage(m_tubes);
    m_window->setCentralWidget(m_page);
    m_window->show();
    TFakeDialogs dialogs;
    // Opens the query, after which the key columns are known.
    m_page->pageEntered();
    QCOMPARE(q()->keyFields(), key);

    // A new record, a change of the batch number itself, and a deletion each touch their one row.
    nav()->click(TDBNavigator::nbInsert);
    QTest::keyClicks(ui()->deRewCyNo, QStringLiteral("r3"));
    nav()->click(TDBNavigator::nbPost);
    QVERIFY(q()->locate(u"cy_no"_s, u"R1"_s));
    nav()->click(TDBNavigator::nbEdit);
    ui()->deRewCyNo->setFocus();
    // Selects the old number so that the typing replaces it. Where cy_no is the key, the update
    // has to address the row by its old value R1 while writing R4.
    ui()->deRewCyNo->selectAll();
    QTest::keyClicks(ui()->deRewCyNo, QStringLiteral("r4"));
    nav()->click(TDBNavigator::nbPost);
    QVERIFY(q()->locate(u"cy_no"_s, u"R2"_s));
    dialogs.answers.enqueue(TDialogs::Button::Yes);
    nav()->click(TDBNavigator::nbDelete);
    QCOMPARE(dialogs.texts().size(), 1); // only the delete confirmation
    // Sorted, so that the positions checked below are fixed: R3 is the new record without a spec,
    // R4 is the former R1 with its spec, and R2 is gone.
    const QList<QVariantList> stored =
        m_erp->db().rows(QStringLiteral("SELECT cy_no, cy_spec FROM yt_rewind_cy_info ORDER BY cy_no"));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0][0].toString(), QStringLiteral("R3"));
    QVERIFY(stored[0][1].isNull());
    QCOMPARE(stored[1][0].toString(), QStringLiteral("R4"));
    QCOMPARE(stored[1][1].toString(), QStringLiteral("规格一"));
    // The page's own list agrees with the table: two records, one added, one deleted.
    QCOMPARE(q()->recordCount(), 2);
}

// An empty code means that the picker is not touched, not that its text is cleared. An existing
// record then keeps its weight, and a new one has none.
void TestRewoundPage::weightLookedUpAtPost_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("doubleCovered");
    QTest::addColumn<QString>("codeS");
    QTest::addColumn<QString>("codeZ");
    QTest::addColumn<bool>("changeSpecOnly");
    // Typed and posted at once: no editing end, no look-up before the save button.
    QTest::newRow("new, S typed") << true << 0 << "A05"
                                  << "" << false;
    QTest::newRow("new, S and Z typed") << true << 0 << "A05"
                                        << "C16" << false;
    QTest::newRow("new, double-covered") << true << 1 << "A05"
                                         << "" << false;
    QTest::newRow("changed, not in the catalogue") << false << 0 << "NOPE"
                                                   << "" << false;
    QTest::newRow("changed, blanks around") << false << 0 << " A05 "
                                            << "" << false;
    // A code that was not changed keeps the weight stored with it.
    QTest::newRow("unchanged codes") << false << 0 << ""
                                     << "" << true;
}

void TestRewoundPage::weightLookedUpAtPost()
{
    QFETCH(bool, insert);
    QFETCH(int, doubleCovered);
    QFETCH(QString, codeS);
    QFETCH(QString, codeZ);
    QFETCH(bool, changeSpecOnly);
    // Trims the code as the page's look-up does, so " A05 " is expected to get the weight of A05.
    // For a code without a row the result is null.
    const auto weightOf = [&](const QString &code) -> QVariant {
        return m_erp->db().scalar(QStringLiteral("SELECT pt_weight FROM yt_paper_tube WHERE BINARY pt_code = BINARY ?"),
                                  {code.trimmed()});
    };
    store(QStringLiteral("R1"), nullText(), nullText(), doubleCovered);
    // 99 and 98 are seeded by hand and not looked up: a code left alone must still have them after
    // the post, a changed one must not.
    m_erp->db().exec(QStringLiteral("UPDATE yt_rewind_cy_info SET pt_code_s='B02', pt_weight_s=99, pt_code_z='B05', "
                                    "pt_weight_z=98"));
    reread();
    TFakeDialogs dialogs;
    const QString cyNo = insert ? QStringLiteral("R7") : QStringLiteral("R1");
    if (insert) {
        nav()->click(TDBNavigator::nbInsert);
        QTest::keyClicks(ui()->deRewCyNo, cyNo);
        // Set on the field, because the check box is disabled and the value otherwise comes from a
        // sheet.
        q()->setFieldValue(u"double_covered"_s, doubleCovered);
    } else {
        nav()->click(TDBNavigator::nbEdit);
    }
    if (changeSpecOnly)
        q()->setFieldValue(u"cy_spec"_s, QStringLiteral("新规格"));
    const QList<std::pair<TDBComboBox *, QString>> typing = {{ui()->dcbxRewPTCodeS, codeS},
                                                             {ui()->dcbxRewPTCodeZ, codeZ}};
    for (const auto &[picker, code] : typing) {
        if (code.isEmpty())
            continue;
        picker->setFocus();
        // In an existing record the picker shows B02 or B05, and the typed code has to replace it,
        // not add to it.
        picker->lineEdit()->selectAll();
        QTest::keyClicks(picker->lineEdit(), code);
    }
    // Posts right after the last key, with no Return and no move to another field, so the post
    // itself must finish the pending input and look the weights up.
    nav()->click(TDBNavigator::nbPost);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.texts().join(u'|')));
    QCOMPARE(q()->state(), TSqlQuery::State::Browse);

    // For "changed, not in the catalogue" S becomes NULL, as NOPE has no row, while the untouched
    // Z keeps 98. In a new record with S alone typed, Z is NULL, since no weight was stored
    // before.
    QVariant weightS = codeS.isEmpty() ? QVariant(insert ? QVariant() : QVariant(99)) : weightOf(codeS);
    QVariant weightZ = codeZ.isEmpty() ? QVariant(insert ? QVariant() : QVariant(98)) : weightOf(codeZ);
    // The post copies S to Z for a double-covered batch, so what was expected for Z no longer
    // applies.
    if (doubleCovered)
        weightZ = weightS;
    for (const auto &[column, weight, shown] :
         {std::tuple{"pt_weight_s", weightS, ui()->DBText3}, std::tuple{"pt_weight_z", weightZ, ui()->DBText5}}) {
        const QVariant stored = m_erp->rewound(cyNo, QString::fromLatin1(column));
        // Checked separately, because toInt() gives 0 for NULL as well.
        QCOMPARE(stored.isNull(), weight.isNull());
        QCOMPARE(stored.toInt(), weight.toInt());
        // What the screen shows is what is stored.
        QCOMPARE(shown->text(), stored.isNull() ? QString() : stored.toString());
    }
}

TK_TEST_MAIN_ERP_WITH(TestRewoundPage, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_rewound_page.moc"
