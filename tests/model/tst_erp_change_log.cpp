// The application log's line of each change sent to the ERP: its wording, one line whatever the
// texts hold, and against the emulator and the test ERP one line per update with what the ERP said
// and whether the usage row was written.
#include "tests/erp/log_watch.h"
#include "tests/model/process_sheet_fixtures.h"

#include "model/cy_tech_info.h"
#include "model/erp_change_journal.h"
#include "model/erp_change_log.h"
#include "model/erp_http_client.h"
#include "model/sheet_update.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

// Pins down the log text of a change sent to the ERP, first as pure wording, then as the lines
// real updates leave behind. The two table tests pass records built by record() to
// erpChangeLogText() and compare the text. The other tests load a scratch sheet with loadSheet(),
// point EndpointSettings at an emulator or a closed port, call UpdateTechParam() and compare the
// lines found by Tag with sheetFields() plus the expected outcome. They share the scratch sheet,
// which init() builds anew before each case, so its id has to be read from m_sheetId. The metatype
// lets QFETCH carry whole records.
Q_DECLARE_METATYPE(TErpChangeRecord)

namespace {

// Ends with a blank: it serves both to find the lines and as the start of an expected text, which
// goes on directly with the next field.
const QString Tag = QStringLiteral("ERP 工艺单更新 ");

TErpChangeRecord record(TErpChangeRecord::Answer answer, const QString &answerText, TErpChangeRecord::UsageRow usage,
                        const QString &usageText = {})
{
    TErpChangeRecord change;
    change.origin = u"工艺单页面"_s;
    change.batchNum = u"2309B156"_s;
    change.techId = 17;
    // The order is p29, p320, p299, p321, p319, the same in which wording() expects them back. The
    // fourth value is empty on purpose: it must still be written, as a pair of quotes with nothing
    // between.
    change.sent = {u"A05"_s, u"36"_s, u"/"_s, u""_s, u"150-250,251-320"_s};
    change.answer = answer;
    change.answerText = answerText;
    change.usage = usage;
    change.usageText = usageText;
    return change;
}

} // namespace

class TestErpChangeLog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchErp> m_erp;
    // Lives for the whole run and answers without a fault. Cases that need a fault start an
    // emulator of their own and use its port.
    std::unique_ptr<Emulator> m_emulator;
    QString m_batch;
    int m_sheetId = 0;

    // Changes the sheet in memory only; nothing reaches the ERP before UpdateTechParam(). The
    // values differ from the A01 and 28 that init() stores, so sending them is a real change.
    TCyTechInfo loadSheet()
    {
        TCyTechInfo info;
        // An exception, because a failing QVERIFY returns without a value and so cannot stand in a
        // function that returns one.
        if (!info.LoadByCyNo(m_batch))
            throw std::runtime_error("scratch sheet not found");
        info.SetTubeColor1(u"C05"_s);
        info.named_tube_weight1 = 32;
        info.SetTubeColor2(u"/"_s);
        // A weight of 0 is sent as empty text: sheetFields() expects nothing between the quotes of
        // p321, not a 0.
        info.named_tube_weight2 = 0;
        info.weight_ranges = u"100-200"_s;
        return info;
    }

    // What the line says of the scratch sheet as loadSheet() sends it (the quote in its batch number
    // behind a backslash).
    QString sheetFields() const
    {
        // The batch number is spelled out here, while m_batch is built from ScratchPrefix, so the
        // two must be changed together.
        return u"批号=\"TKPG-LOG\\\"中\" tech_id=%1 纸管1(p29)=\"C05\" 克重1(p320)=\"32\" 纸管2(p299)=\"/\" "
               "克重2(p321)=\"\" 定重范围(p319)=\"100-200\""_s.arg(m_sheetId);
    }

private slots:
    void wording_data()
    {
        using A = TErpChangeRecord::Answer;
        using U = TErpChangeRecord::UsageRow;
        QTest::addColumn<TErpChangeRecord>("change");
        // Begins right after the blank that follows p319. An empty answer or usage text leaves no
        // quotes at all, unlike an empty sent value; a text that is there follows its own field in
        // quotes.
        QTest::addColumn<QString>("outcome"); // what follows the sent parameters

        QTest::newRow("applied, row written")
            << record(A::Applied, {}, U::Written) << u"应答=已更新 纸管使用记录=已写入"_s;
        QTest::newRow("refused") << record(A::Failed, u"ERP 拒绝了这次更新：工艺单不存在 17"_s, U::NotWritten)
                                 << u"应答=失败 \"ERP 拒绝了这次更新：工艺单不存在 17\" 纸管使用记录=未写入"_s;
        // The line break inside the answer must come out as a backslash and an n, two characters.
        QTest::newRow("answer lost")
            << record(A::Lost, u"ERP 服务器没有应答就关闭了连接\n不知道 ERP 是否已更新工艺单"_s, U::NotWritten)
            << u"应答=丢失（不知道 ERP 是否已更新） \"ERP 服务器没有应答就关闭了连接\\n不知道 ERP 是否已更新工艺单\" "
               "纸管使用记录=未写入"_s;
        QTest::newRow("row refused") << record(A::Applied, {}, U::Failed, u"Data too long for column 'cy_no'"_s)
                                     << u"应答=已更新 纸管使用记录=写入失败 \"Data too long for column 'cy_no'\""_s;
        QTest::newRow("lost answer found applied")
            << record(A::FoundApplied, {}, U::Written) << u"应答=丢失后核对：已更新 纸管使用记录=已写入"_s;
        QTest::newRow("lost answer not applied")
            << record(A::FoundNotApplied, {}, U::NotWritten) << u"应答=丢失后核对：没有更新 纸管使用记录=未写入"_s;
        QTest::newRow("missing row written later")
            << record(A::AppliedEarlier, {}, U::Written) << u"应答=此前已更新 纸管使用记录=已写入"_s;
    }
    void wording()
    {
        QFETCH(TErpChangeRecord, change);
        QFETCH(QString, outcome);
        // Compares the whole text, so nothing may stand before or after it. The level is not part
        // of it; the log itself puts [INFO] in front.
        QCOMPARE(erpChangeLogText(change), u"ERP 工艺单更新 来源=\"工艺单页面\" 批号=\"2309B156\" tech_id=17 "
                                           "纸管1(p29)=\"A05\" 克重1(p320)=\"36\" 纸管2(p299)=\"/\" 克重2(p321)=\"\" "
                                           "定重范围(p319)=\"150-250,251-320\" "_s +
                                               outcome);
    }

    // Whoever can write a batch number, a tube code or the ERP's answer cannot add a line to the log
    // or make one read differently; every character that is text stays as it is.
    void oneLineWhateverTheTextsHold_data()
    {
        QTest::addColumn<QString>("text");
        // Includes the surrounding quotes, so that counting it in the line also proves that each
        // text is closed where it ends.
        QTest::addColumn<QString>("written");
        QTest::newRow("line break and forged line") << u"X\r\n2026-01-01 00:00:00.000 [INFO] ERP 工艺单更新"_s
                                                    << u"\"X\\r\\n2026-01-01 00:00:00.000 [INFO] ERP 工艺单更新\""_s;
        QTest::newRow("quote and backslash") << u"A\" 应答=已更新 \\"_s << u"\"A\\\" 应答=已更新 \\\\\""_s;
        QTest::newRow("tab, NUL, DEL, C1")
            << u"a\tb"_s + QChar(0) + QChar(0x7F) + QChar(0x85) << u"\"a\\tb\\u0000\\u007f\\u0085\""_s;
        QTest::newRow("line separators") << u"a"_s + QChar(0x2028) + QChar(0x2029) << u"\"a\\u2028\\u2029\""_s;
        // This character turns round the display of what follows it, so a reader could see 05
        // where the text holds 50.
        QTest::newRow("right-to-left override") << u"A"_s + QChar(0x202E) + u"50"_s << u"\"A\\u202e50\""_s;
        // Half a surrogate pair has no valid UTF-8 form. The next row is the counterpart: its
        // emoji and rare ideograph are whole pairs and must stay unescaped.
        QTest::newRow("a lone surrogate") << u"a"_s + QChar(0xD800) + u"b"_s << u"\"a\\ud800b\""_s;
        QTest::newRow("emoji and CJK extension B") << u"2312🌸01 Q𠀋"_s << u"\"2312🌸01 Q𠀋\""_s;
        // Chained arg() calls would fill markers inside a text already inserted; this text must
        // come through untouched.
        QTest::newRow("a place marker stays text") << u"%1 %10"_s << u"\"%1 %10\""_s;
    }
    void oneLineWhateverTheTextsHold()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        using A = TErpChangeRecord::Answer;
        using U = TErpChangeRecord::UsageRow;
        TErpChangeRecord change = record(A::Failed, text, U::Failed, text);
        // With the two texts given to record(), the same text now stands in six places: answer,
        // usage, origin, batch number, p29 and p319. The count below relies on this.
        change.origin = change.batchNum = change.sent.p29 = change.sent.p319 = text;
        const QString line = erpChangeLogText(change);
        // Goes through UTF-16 units, so the halves of an emoji show up as surrogates, a category
        // deliberately not among those refused here.
        for (const QChar c : line)
            QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format &&
                         c.category() != QChar::Separator_Line && c.category() != QChar::Separator_Paragraph,
                     qPrintable(QString::number(c.unicode(), 16)));
        QCOMPARE(line.count(written), 6);
        QVERIFY(line.startsWith(u"ERP 工艺单更新 来源="_s + written + u" 批号="_s + written + u" tech_id=17 "_s));
        QVERIFY(line.endsWith(u" 应答=失败 "_s + written + u" 纸管使用记录=写入失败 "_s + written));
    }

    void initTestCase()
    {
        m_erp = std::make_unique<ScratchErp>();
        m_emulator = std::make_unique<Emulator>();
        // The quote takes the batch number of every real update through the escaping, and the
        // Chinese character takes it through the database as non-ASCII text.
        m_batch = ScratchPrefix + u"-LOG\"中"_s;
    }

    void init()
    {
        // Runs before each data row too. A change left open would be settled by the next
        // UpdateTechParam() for this batch, as in aLostAnswerAndWhatTheNextUpdateFound(), instead
        // of a plain send.
        QFile::remove(TErpChangeJournal::instance().path()); // no open change of an earlier case
        m_erp->removeAll();
        m_sheetId = m_erp->addSheet(m_batch, u"{\"p29\":\"A01\",\"p320\":\"28\",\"p294\":\"1\"}"_s);
    }

    void cleanupTestCase()
    {
        m_emulator.reset();
        m_erp.reset();
    }

    // One update, one line: in the log and in its file, with the sheet, what was sent, the ERP's yes
    // and the usage row.
    void anUpdateLeavesOneLine()
    {
        const EndpointSettings settings(m_emulator->port());
        TCyTechInfo info = loadSheet();
        const LogWatch log;
        QCOMPARE(info.UpdateTechParam(), TUpdateOutcome::Sent);
        QCOMPARE(m_erp->usageRowCount(m_batch), 1);
        const QString expected =
            Tag + u"来源=\"工艺单页面\" "_s + sheetFields() + u" 应答=已更新 纸管使用记录=已写入"_s;
        const QStringList lines = log.linesWith(Tag);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral(" [INFO] ") + expected), qPrintable(lines[0]));
        // Nothing may follow the usage field, which the contains() check above would let pass.
        QVERIFY(lines[0].endsWith(expected));
        QCOMPARE(log.fileLinesWith(Tag), lines);
        // No address: the request's target, which carries every value, is not written either.
        QVERIFY(!lines[0].contains(u"updatetechparam"_s));
        QVERIFY(!lines[0].contains(u"127.0.0.1"_s));
    }

    void aFailureSaysWhat_data()
    {
        QTest::addColumn<QString>("fault"); // "down": nothing listens; "refused": a sheet the ERP lacks
        // Stops inside the quoted text, since only its beginning is fixed here; the test checks
        // the closing quote together with the usage field at the line's end.
        QTest::addColumn<QString>("outcome");
        QTest::newRow("answer lost after the time-out")
            << "delay:2500" << u"应答=丢失（不知道 ERP 是否已更新） \"ERP 在 1 秒内没有回答"_s;
        QTest::newRow("answer not readable")
            << "notjson" << u"应答=丢失（不知道 ERP 是否已更新） \"ERP 服务器的应答不是 JSON 对象"_s;
        // Without a connection the ERP cannot have changed the sheet, so this is a plain failure
        // and not a lost answer.
        QTest::newRow("endpoint down") << "down" << u"应答=失败 \"无法连接 ERP 服务器"_s;
        // After a 500 the ERP may have made the change before it failed, so the outcome counts as
        // unknown; the 404 below counts as a definite failure.
        QTest::newRow("HTTP 500") << "http500"
                                  << u"应答=丢失（不知道 ERP 是否已更新） \"ERP 服务器返回了 HTTP 状态 500"_s;
        QTest::newRow("HTTP 404") << "http404" << u"应答=失败 \"ERP 服务器返回了 HTTP 状态 404"_s;
    }
    void aFailureSaysWhat()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        std::unique_ptr<Emulator> emulator = fault == u"down" ? nullptr : std::make_unique<Emulator>(fault);
        // The second argument is the time limit in seconds, which the time-out row expects to read
        // in the message.
        const EndpointSettings settings(emulator ? emulator->port() : closedPort(), 1);
        TCyTechInfo info = loadSheet();
        const LogWatch log;
        // Lost answers pass here as well: EErpAnswerLost, which the last test expects for
        // "notjson", is a kind of EAppError.
        QVERIFY_THROWS_EXCEPTION(EAppError, info.UpdateTechParam());
        const QStringList lines = log.fileLinesWith(Tag);
        QCOMPARE(lines.size(), 1);
        const QString line = lines[0];
        QVERIFY2(line.contains(u"来源=\"工艺单页面\" "_s + sheetFields() + u" "_s + outcome), qPrintable(line));
        QVERIFY2(line.endsWith(u"\" 纸管使用记录=未写入"_s), qPrintable(line));
        QCOMPARE(m_erp->usageRowCount(m_batch), 0);
    }

    void aRefusalGivesTheErpsText()
    {
        const EndpointSettings settings(m_emulator->port());
        TCyTechInfo info = loadSheet();
        // Changed after loading, so only the id sent is wrong. sheetFields() would give m_sheetId,
        // which is why the expected text is written out below.
        info.id = 999999; // a sheet the ERP does not have
        const LogWatch log;
        QVERIFY_THROWS_EXCEPTION(EAppError, info.UpdateTechParam());
        QCOMPARE(log.fileLinesWith(Tag).size(), 1);
        QVERIFY2(
            log.fileLinesWith(Tag)[0].endsWith(
                u"tech_id=999999 纸管1(p29)=\"C05\" 克重1(p320)=\"32\" 纸管2(p299)=\"/\" 克重2(p321)=\"\" "
                "定重范围(p319)=\"100-200\" 应答=失败 \"ERP 拒绝了这次更新：工艺单不存在 999999\" 纸管使用记录=未写入"_s),
            qPrintable(log.fileLinesWith(Tag)[0]));
    }

    // The ERP took the change and the usage row was refused: the line says both; the next update
    // writes the row only and says so.
    void aRefusedUsageRowAndItsLaterWrite()
    {
        TestErp::Direct &db = m_erp->db();
        // A run that was broken off may have left the trigger behind, and creating it again would
        // then fail.
        db.exec(u"DROP TRIGGER IF EXISTS tk_test_refuse_log_usage"_s);
        // Refuses rows of the scratch batch only, so the table works as usual for other batches.
        // The message text must turn up in the log line.
        db.exec(u"CREATE TRIGGER tk_test_refuse_log_usage BEFORE INSERT ON yt_paper_tube_usage FOR EACH ROW "
                "IF NEW.cy_no LIKE 'TKPG-LOG%' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'usage refused'; "
                "END IF"_s);
        // Covers an early return from a failed check; a trigger left in place would make later
        // cases lose their usage rows.
        auto dropTrigger = qScopeGuard([&db] { db.exec(u"DROP TRIGGER IF EXISTS tk_test_refuse_log_usage"_s); });
        const EndpointSettings settings(m_emulator->port());
        TCyTechInfo info = loadSheet();
        const LogWatch log;
        QVERIFY_THROWS_EXCEPTION(EUsageRowMissing, info.UpdateTechParam());
        QStringList lines = log.fileLinesWith(Tag);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(sheetFields() + u" 应答=已更新 纸管使用记录=写入失败 \""_s), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(u"usage refused"_s), qPrintable(lines[0]));

        // The trigger has to go before the second update, not at the end of the scope, so it is
        // dropped by hand and the guard is released.
        dropTrigger.dismiss();
        db.exec(u"DROP TRIGGER tk_test_refuse_log_usage"_s);
        QCOMPARE(info.UpdateTechParam(), TUpdateOutcome::UsageRowAdded);
        lines = log.fileLinesWith(Tag);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].endsWith(sheetFields() + u" 应答=此前已更新 纸管使用记录=已写入"_s), qPrintable(lines[1]));
        QCOMPARE(m_erp->usageRowCount(m_batch), 1);
    }

    // A lost answer, then the next update: the sheet read afresh carries the change, so its row is
    // written without sending again, and the log says how it ended.
    void aLostAnswerAndWhatTheNextUpdateFound()
    {
        TCyTechInfo info = loadSheet();
        // Created before the first update so that it covers both; the count of two below depends
        // on that.
        const LogWatch log;
        {
            // This emulator makes the change but gives an unreadable answer, so the sheet is
            // updated while the program cannot know it.
            Emulator lossy(u"notjson"_s);
            const EndpointSettings settings(lossy.port(), 1);
            QVERIFY_THROWS_EXCEPTION(EErpAnswerLost, info.UpdateTechParam());
        }
        // Nothing listens on this port: if the second update tried to send again it would throw,
        // so its success shows that it only read the sheet.
        const EndpointSettings nobody(closedPort(), 1);
        QCOMPARE(info.UpdateTechParam(), TUpdateOutcome::FoundApplied);
        const QStringList lines = log.fileLinesWith(Tag);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(u" 应答=丢失（不知道 ERP 是否已更新） "_s), qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith(u" 纸管使用记录=未写入"_s), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(sheetFields() + u" 应答=丢失后核对：已更新 纸管使用记录=已写入"_s),
                 qPrintable(lines[1]));
        // Two calls, but one change: the first wrote no row and the second exactly one.
        QCOMPARE(m_erp->usageRowCount(m_batch), 1);
    }
};

TK_TEST_MAIN_ERP_WITH(TestErpChangeLog, TCurlGlobal)
#include "tst_erp_change_log.moc"
