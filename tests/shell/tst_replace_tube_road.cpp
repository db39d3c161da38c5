// Replacing a tube kind on every current process sheet through the real window, on the sample
// data's tube A05: the catalogue's button, the dialog, the run with one sheet refused by the ERP,
// the result list saved, copied and retried, each sheet sent with its line in the log file; and
// closing the program, or the system ending it, during a run.
#include "ui_catalogue_page.h"
#include "ui_dlg_replace_tube.h"
#include "ui_main.h"

#include "tests/erp/log_watch.h"
#include "tests/model/process_sheet_fixtures.h"
#include "tests/model/workbook_reader.h"
#include "tests/widgets/fake_dialogs.h"
#include "tests/widgets/program_services.h"
#include "tests/widgets/system_end.h"

#include "shell/main.h"

#include "catalogue/catalogue_page.h"
#include "catalogue/dlg_replace_tube.h"
#include "process_sheet/dlg_erp_changes.h"

#include "model/erp_change_journal.h"
#include "model/erp_http_client.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/system_end_hold.h"

#include "platform/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ProcessSheetFixtures;

namespace {

// The sample's current sheets that use A05, in batch-number order, with the twists that use it.
const QStringList Users = {
    u"2310C061 单包 Z"_s, u"2311A155 单包 Z"_s, u"2312A141 双包 S+Z"_s, u"2312A173 双包 S+Z"_s, u"2401B047 单包 Z"_s,
    u"2401C097 单包 Z"_s, u"2402R001 单包 S"_s, u"2402R002 单包 Z"_s,   u"2402R003 单包 S+Z"_s, u"2402R004 双包 S+Z"_s,
    u"2402R005 单包 S"_s, u"S23-0825 单包 Z"_s, u"S24-0309 双包 S+Z"_s, u"S24-0528 单包 S+Z"_s, u"W24-1112 双包 S+Z"_s,
};
const int Refused = 8; // 2402R003

const QString ChangeLine = QStringLiteral("ERP 工艺单更新 来源=\"批量替换纸管 A05→A08\" ");

// The log file's lines of the changes sent for a batch.
QStringList changesOf(const LogWatch &log, const QString &batch)
{
    return log.fileLinesWith(ChangeLine + QStringLiteral("批号=\"%1\" ").arg(batch));
}

} // namespace

class TestReplaceTubeRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;
    // The window that the system's request to end goes to.
    QPointer<TfmMain> m_endingWindow;

    int tubeWeight(const QString &code)
    {
        return m_db->scalar(u"SELECT pt_weight FROM yt_paper_tube WHERE pt_code = ?"_s, {code}).toInt();
    }

    int sheetId(const QString &batch)
    {
        return m_db->scalar(u"SELECT id FROM ct_technology WHERE batch_num = ?"_s, {batch}).toInt();
    }

    // "p29 p320 p299 p321" of a sheet as the ERP holds it.
    QString tubes(const QString &batch)
    {
        const QList<QVariantList> rows =
            m_db->rows(u"SELECT fnJsonValue(parameters_json, 'p29'), fnJsonValue(parameters_json, 'p320'), "
                       "fnJsonValue(parameters_json, 'p299'), fnJsonValue(parameters_json, 'p321') "
                       "FROM ct_technology WHERE batch_num = ?"_s,
                       {batch});
        QStringList values;
        for (const QVariant &v : rows.value(0))
            values << v.toString();
        return values.join(u' ');
    }

    // tubes() of every listed user, in the list's order.
    QStringList usersTubes()
    {
        QStringList all;
        for (const QString &user : Users)
            all << tubes(user.section(u' ', 0, 0));
        return all;
    }

    // Today's usage row as "double_covered pt_code_s pt_weight_s pt_code_z pt_weight_z" (NULL for
    // a null), or an empty text when there is none.
    QString usage(const QString &batch)
    {
        const QVariantList row =
            m_db->rows(
                    u"SELECT double_covered, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z FROM yt_paper_tube_usage "
                    "WHERE cy_no = ? AND apply_date = CURDATE()"_s,
                    {batch})
                .value(0);
        QStringList values;
        for (const QVariant &v : row)
            values << (v.isNull() ? u"NULL"_s : v.toString());
        return values.join(u' ');
    }

    static QStringList column(Ui::TdlgReplaceTube *d, int c)
    {
        QStringList texts;
        for (int row = 0; row < d->sgSheets->rowCount(); ++row)
            texts << d->sgSheets->item(row, c)->text();
        return texts;
    }

    // The window shown and activated, with the catalogue on A05.
    static TCataloguePage *showCatalogue(TfmMain &w)
    {
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return nullptr;
        w.FormActivate();
        auto *catalogue = static_cast<TCataloguePage *>(w.page(0));
        if (!catalogue->qryPaperTube->locate(u"pt_code"_s, u"A05"_s))
            return nullptr;
        return catalogue;
    }

    // Opens the dialog through the button and picks A08 as a user does.
    static TdlgReplaceTube *openAndPick(TCataloguePage *catalogue)
    {
        QTest::mouseClick(catalogue->ui()->sbtReplaceTube, Qt::LeftButton);
        TdlgReplaceTube *dialog = catalogue->replaceTubeDialog();
        if (!dialog)
            return nullptr;
        Ui::TdlgReplaceTube *d = dialog->ui();
        d->edNewCode->setFocus();
        QTest::keyClicks(d->edNewCode, u"a08"_s);
        QTest::keyClick(d->edNewCode, Qt::Key_Down);
        QTest::keyClick(d->edNewCode, Qt::Key_Return);
        return dialog;
    }

    // The dialog opened on A05 with A08 picked, in a window that ends when the system asks, as the
    // program's start-up makes it.
    TdlgReplaceTube *openEndingAtSystemRequest(TfmMain &w)
    {
        TCataloguePage *catalogue = showCatalogue(w);
        if (!catalogue)
            return nullptr;
        m_endingWindow = &w;
        return openAndPick(catalogue);
    }

private slots:
    void initTestCase()
    {
        // The system's request reaches the program through one handler for the whole process.
        Platform::onTerminationRequest(
            [this] {
                if (m_endingWindow)
                    m_endingWindow->endAtSystemRequest();
            },
            &TSystemEndHold::isHolding, &TSystemEndHold::cancelEnd);
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
    }

    void init()
    {
        m_db->exec(u"DELETE FROM yt_paper_tube_usage WHERE apply_date = CURDATE()"_s);
        QFile::remove(TErpChangeJournal::instance().path()); // no open change of an earlier case
    }

    void cleanup() { TestErp::reloadSampleData(); }

    void cleanupTestCase()
    {
        m_db.reset();
        m_dm.reset();
    }

    void replaceA05ByA08()
    {
        const int a05 = tubeWeight(u"A05"_s);
        const int a08 = tubeWeight(u"A08"_s);
        const int b05 = tubeWeight(u"B05"_s);
        QVERIFY(a05 > 0 && a08 > 0 && a08 != a05);
        const int refusedId = sheetId(u"2402R003"_s);
        Emulator refusing(u"fail-tech:%1"_s.arg(refusedId));
        auto settings = std::make_unique<EndpointSettings>(refusing.port());

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TCataloguePage *catalogue = showCatalogue(w);
        QVERIFY(catalogue);
        QVERIFY(catalogue->ui()->sbtReplaceTube->isEnabled());
        QCOMPARE(catalogue->ui()->sbtReplaceTube->text(), u"批量替换纸管"_s);

        TdlgReplaceTube *dialog = openAndPick(catalogue);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        Ui::TdlgReplaceTube *d = dialog->ui();
        QCOMPARE(d->lbOldCode->text(), u"A05"_s);
        QCOMPARE(d->lbOldWeight->text(), QString::number(a05));
        QCOMPARE(d->lbSheetCount->text(), u"共 15 个工艺单"_s);
        QStringList listed;
        for (int row = 0; row < d->sgSheets->rowCount(); ++row)
            listed << u"%1 %2 %3"_s.arg(d->sgSheets->item(row, 0)->text(), d->sgSheets->item(row, 1)->text(),
                                        d->sgSheets->item(row, 2)->text());
        QCOMPARE(listed, Users);
        QCOMPARE(d->edNewCode->text(), u"A08"_s);
        QCOMPARE(d->lbNewWeight->text(), QString::number(a08));

        dialogs.answers.enqueue(TDialogs::Button::Yes);
        const LogWatch log;
        QTest::mouseClick(d->sbtReplace, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{u"将 15 个工艺单的纸管 A05 替换为 A08？"_s});
        QCOMPARE(d->pbRun->maximum(), 15);
        QCOMPARE(d->pbRun->value(), 15);

        // The result list: every sheet done but the one the ERP refused, with the ERP's own text.
        QStringList expected(15, u"成功"_s);
        expected[Refused] = u"失败"_s;
        QCOMPARE(column(d, 3), expected);
        QCOMPARE(column(d, 4).value(Refused), u"ERP 拒绝了这次更新：工艺单 %1 正在审核中，不能修改"_s.arg(refusedId));
        QCOMPARE(dialog->tickedRows(), QList<int>{Refused});

        // The sheets and their usage rows, exactly, for each kind of covering.
        const QString w5 = QString::number(a05), w8 = QString::number(a08);
        QCOMPARE(tubes(u"2402R001"_s), u"A08 %1 / "_s.arg(w8));
        QCOMPARE(usage(u"2402R001"_s), u"0 A08 %1 NULL NULL"_s.arg(w8));
        QCOMPARE(tubes(u"2402R002"_s), u"/  A08 %1"_s.arg(w8));
        QCOMPARE(usage(u"2402R002"_s), u"0 NULL NULL A08 %1"_s.arg(w8));
        QCOMPARE(tubes(u"2402R003"_s), u"A05 %1 A05 %1"_s.arg(w5)); // refused: as it was
        QCOMPARE(usage(u"2402R003"_s), QString());
        QCOMPARE(tubes(u"2402R004"_s), u"A08 %1 A08 %1"_s.arg(w8));
        QCOMPARE(usage(u"2402R004"_s), u"1 A08 %1 A08 %1"_s.arg(w8));
        QCOMPARE(tubes(u"2402R005"_s), u"A08 %1 B05 %2"_s.arg(w8).arg(b05));
        QCOMPARE(usage(u"2402R005"_s), u"0 A08 %1 B05 %2"_s.arg(w8).arg(b05));
        QCOMPARE(tubes(u"2401C097"_s), u"A08 %1 A08 %1"_s.arg(w8)); // both coverings Z
        QCOMPARE(usage(u"2401C097"_s), u"0 NULL NULL A08 %1"_s.arg(w8));
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM ct_technology WHERE fnJsonValue(parameters_json, 'p29') = 'A05' "
                              "OR fnJsonValue(parameters_json, 'p299') = 'A05'"_s)
                     .toInt(),
                 1);
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE apply_date = CURDATE()"_s).toInt(), 14);

        // One line per sheet sent in the log file: what went out, the ERP's answer, the usage row.
        QCOMPARE(log.fileLinesWith(ChangeLine).size(), 15);
        for (int row = 0; row < Users.size(); ++row) {
            const QString batch = Users[row].section(u' ', 0, 0);
            const QStringList lines = changesOf(log, batch);
            QVERIFY2(lines.size() == 1, qPrintable(batch));
            QVERIFY2(lines[0].contains(u" tech_id=%1 "_s.arg(sheetId(batch))), qPrintable(lines[0]));
            if (row == Refused)
                QVERIFY2(lines[0].endsWith(u" 应答=失败 \"ERP 拒绝了这次更新：工艺单 %1 正在审核中，不能修改\" "
                                           "纸管使用记录=未写入"_s.arg(refusedId)),
                         qPrintable(lines[0]));
            else
                QVERIFY2(lines[0].endsWith(u" 应答=已更新 纸管使用记录=已写入"_s), qPrintable(lines[0]));
        }
        QVERIFY2(changesOf(log, u"2402R001"_s)[0].contains(u" 纸管1(p29)=\"A08\" 克重1(p320)=\"%1\" 纸管2(p299)=\"/\" "
                                                           "克重2(p321)=\"\" "_s.arg(w8)),
                 qPrintable(changesOf(log, u"2402R001"_s)[0]));

        // Saved as a workbook through the export, and copied.
        QTemporaryDir dir;
        dialog->now = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); };
        dialogs.saveAnswers.enqueue(dir.filePath(u"结果.xlsx"_s));
        QTest::mouseClick(d->sbtSaveResults, Qt::LeftButton);
        QCOMPARE(dialogs.saveRequests.size(), 1);
        QCOMPARE(dialogs.saveRequests[0].caption, u"保存批量替换纸管的结果到"_s);
        QCOMPARE(dialogs.saveRequests[0].suggestedPath, u"批量替换纸管结果-20260102_030405.xlsx"_s);
        QCOMPARE(dialogs.openedFiles, QStringList{dir.filePath(u"结果.xlsx"_s)});
        const QJsonObject cells = readWorkbook(dir.filePath(u"结果.xlsx"_s))[u"cells"_s].toObject();
        const auto cell = [&cells](const QString &ref) { return cells[ref].toObject()[u"value"_s].toVariant(); };
        QCOMPARE(cell(u"A1"_s).toString(), u"纸管 A05 替换为 A08 的结果"_s);
        QCOMPARE(cell(u"A2"_s).toString(), u"2026-01-02 03:04:05"_s);
        QCOMPARE(cell(u"F3"_s).toString(), u"原因"_s);
        QCOMPARE(cell(u"B13"_s).toString(), u"2402R003"_s); // row 5 + 8
        QCOMPARE(cell(u"E13"_s).toString(), u"失败"_s);
        QCOMPARE(cell(u"F13"_s).toString(), column(d, 4).value(Refused));
        QCOMPARE(cell(u"G11"_s).toString(), u"A08"_s); // 2402R001 as sent
        QCOMPARE(cell(u"H11"_s).toInt(), a08);

        QTest::mouseClick(d->sbtCopyResults, Qt::LeftButton);
        const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 16);
        QCOMPARE(copied[1 + Refused].section(u'\t', 0, 3), u"2402R003\t单包\tS+Z\t失败"_s);

        // The refused sheet again, once the ERP takes it.
        settings.reset();
        dialogs.answers.enqueue(TDialogs::Button::Yes);
        QCOMPARE(d->sbtReplace->text(), u"重试"_s);
        QTest::mouseClick(d->sbtReplace, Qt::LeftButton);
        QCOMPARE(dialogs.lastText(), u"将 1 个工艺单的纸管 A05 替换为 A08？"_s);
        QCOMPARE(column(d, 3).value(Refused), u"成功"_s);
        QCOMPARE(tubes(u"2402R003"_s), u"A08 %1 A08 %1"_s.arg(w8));
        QCOMPARE(usage(u"2402R003"_s), u"0 A08 %1 A08 %1"_s.arg(w8));
        QCOMPARE(changesOf(log, u"2402R003"_s).size(), 2);
        QVERIFY2(changesOf(log, u"2402R003"_s)[1].endsWith(u" 应答=已更新 纸管使用记录=已写入"_s),
                 qPrintable(changesOf(log, u"2402R003"_s)[1]));
        QCOMPARE(log.fileLinesWith(ChangeLine).size(), 16);
        QVERIFY(!d->sbtReplace->isEnabled());

        QTest::mouseClick(d->sbtClose, Qt::LeftButton);
        QTRY_VERIFY(!catalogue->replaceTubeDialog());
    }

    // A gateway in front of the ERP answers 502 after the ERP applied each change: no sheet is taken
    // for refused, and after the run (and 重试 where it is offered) every changed sheet has exactly
    // one usage row, written once.
    void gatewayErrorAfterTheErpAppliedEachChange()
    {
        Emulator gateway(u"http502-applied"_s);
        auto settings = std::make_unique<EndpointSettings>(gateway.port());
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TCataloguePage *catalogue = showCatalogue(w);
        QVERIFY(catalogue);
        TdlgReplaceTube *dialog = openAndPick(catalogue);
        QVERIFY(dialog);
        Ui::TdlgReplaceTube *d = dialog->ui();
        const LogWatch log;
        dialogs.answers.enqueue(TDialogs::Button::Yes);
        QTest::mouseClick(d->sbtReplace, Qt::LeftButton);
        QVERIFY(!column(d, 3).contains(u"失败"_s));
        if (d->sbtReplace->isEnabled()) {
            settings.reset();
            dialogs.answers.enqueue(TDialogs::Button::Yes);
            QTest::mouseClick(d->sbtReplace, Qt::LeftButton);
        }
        QCOMPARE(column(d, 3), QStringList(15, u"成功"_s));
        const QString a08 = QString::number(tubeWeight(u"A08"_s));
        for (const QString &user : Users) {
            const QString batch = user.section(u' ', 0, 0);
            QVERIFY2(tubes(batch).contains(u"A08 "_s + a08), qPrintable(batch));
            QCOMPARE(
                m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no = ? AND apply_date = CURDATE()"_s,
                             {batch})
                    .toInt(),
                1);
            QVERIFY2(usage(batch).contains(u"A08 "_s + a08), qPrintable(batch));
            // The change as lost, then found applied: never "失败".
            const QStringList lines = changesOf(log, batch);
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines[0].contains(u" 应答=丢失（不知道 ERP 是否已更新） \"ERP 服务器返回了 HTTP 状态 502"_s),
                     qPrintable(lines[0]));
            QVERIFY2(lines[1].endsWith(u" 应答=丢失后核对：已更新 纸管使用记录=已写入"_s), qPrintable(lines[1]));
        }
        QCOMPARE(TErpChangeJournal::instance().openCount(), 0);
        QTest::mouseClick(d->sbtClose, Qt::LeftButton);
        QTRY_VERIFY(!catalogue->replaceTubeDialog());
    }

    // The ERP's gateway answers 502 without applying: the sheets are listed as to be checked, and
    // closing the dialog keeps them in the journal. The main window shows how many wait, its list
    // names them, and 立即核对 finds them not applied (nothing written) and empties the list.
    void unknownChangesOutliveTheDialog()
    {
        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TCataloguePage *catalogue = showCatalogue(w);
        QVERIFY(catalogue);
        QVERIFY(!w.ui()->sbtErpChanges->isVisible());
        {
            Emulator gateway(u"http502"_s);
            const EndpointSettings settings(gateway.port());
            TdlgReplaceTube *dialog = openAndPick(catalogue);
            QVERIFY(dialog);
            Ui::TdlgReplaceTube *d = dialog->ui();
            for (int row = 3; row < d->sgSheets->rowCount(); ++row)
                d->sgSheets->item(row, 0)->setCheckState(Qt::Unchecked);
            dialogs.answers.enqueue(TDialogs::Button::Yes);
            QTest::mouseClick(d->sbtReplace, Qt::LeftButton);
            QCOMPARE(column(d, 3).mid(0, 4), (QStringList{u"待核对"_s, u"待核对"_s, u"待核对"_s, QString()}));
            QVERIFY2(column(d, 4).value(0).startsWith(u"不知道 ERP 是否已更新工艺单：ERP 服务器返回了 HTTP 状态 502"_s),
                     qPrintable(column(d, 4).value(0)));
            QTest::mouseClick(d->sbtClose, Qt::LeftButton);
            QTRY_VERIFY(!catalogue->replaceTubeDialog());
        }
        QCOMPARE(TErpChangeJournal::instance().openCount(), 3);
        QTRY_VERIFY(w.ui()->sbtErpChanges->isVisible());
        QCOMPARE(w.ui()->sbtErpChanges->text(), u"待核对的 ERP 更改：3"_s);

        QTest::mouseClick(w.ui()->sbtErpChanges, Qt::LeftButton);
        TdlgErpChanges *list = w.erpChangesDialog();
        QVERIFY(list);
        QCOMPARE(list->sgChanges()->rowCount(), 3);
        QCOMPARE(list->sgChanges()->item(0, 0)->text(), Users[0].section(u' ', 0, 0));
        QCOMPARE(list->sgChanges()->item(0, 1)->text(), u"A08"_s);
        QCOMPARE(list->sgChanges()->item(0, 3)->text(), u"应答不明"_s);
        QVERIFY(list->sgChanges()->item(0, 4)->text().contains(u"HTTP 状态 502"_s));

        const EndpointSettings nobody(closedPort(), 1);
        QTest::mouseClick(list->sbtSettleNow(), Qt::LeftButton);
        QCOMPARE(list->sgChanges()->rowCount(), 0);
        QVERIFY(!list->sbtSettleNow()->isEnabled());
        QCOMPARE(TErpChangeJournal::instance().openCount(), 0);
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE apply_date = CURDATE()"_s).toInt(), 0);
        list->close();
        QTRY_VERIFY(!w.ui()->sbtErpChanges->isVisible());
    }

    // The user closes the window while the ERP answers the first sheet: the question comes, and
    // after "Yes" that sheet is completed, the others are left as they were, and the window closes.
    void closingTheProgramDuringARun()
    {
        Emulator slow(u"delay:800"_s);
        const EndpointSettings settings(slow.port());
        const QString before = tubes(u"2310C061"_s);

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TCataloguePage *catalogue = showCatalogue(w);
        QVERIFY(catalogue);
        TdlgReplaceTube *dialog = openAndPick(catalogue);
        QVERIFY(dialog);
        dialogs.answers.enqueue(TDialogs::Button::Yes); // the replacement
        dialogs.answers.enqueue(TDialogs::Button::Yes); // stop and close
        bool stillOpen = false;
        onFirstRequest(slow.port(), &w, [&] {
            w.windowHandle()->close(); // as the window's close button does
            stillOpen = w.isVisible();
        });
        QTest::mouseClick(dialog->ui()->sbtReplace, Qt::LeftButton);
        QVERIFY(stillOpen);
        QCOMPARE(dialogs.texts().value(1), u"正在批量替换纸管。要在当前工艺单处理完后停止并退出吗？"_s);
        QStringList expected(15, u"未处理"_s);
        expected[0] = u"成功"_s;
        QCOMPARE(column(dialog->ui(), 3), expected);
        QVERIFY(tubes(u"2310C061"_s) != before);
        QCOMPARE(tubes(u"2311A155"_s).section(u' ', 2, 2), u"A05"_s);
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE apply_date = CURDATE()"_s).toInt(), 1);
        QTRY_VERIFY(!w.isVisible());
    }

    // The system asks the program to end (SIGTERM, or the end of the Windows session) while
    // the ERP answers the first sheet: that sheet is completed with its usage row, no question is
    // asked, no other sheet is sent, and the program ends by itself.
    void systemEndDuringARun()
    {
        Emulator slow(u"delay:800"_s);
        const EndpointSettings settings(slow.port());
        const QStringList before = usersTubes();

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TdlgReplaceTube *dialog = openEndingAtSystemRequest(w);
        QVERIFY(dialog);
        dialogs.answers.enqueue(TDialogs::Button::Yes); // the replacement only
        onFirstRequest(slow.port(), &w, [&w] { TestSystemEnd::request(&w); });
        QTest::mouseClick(dialog->ui()->sbtReplace, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{u"将 15 个工艺单的纸管 A05 替换为 A08？"_s});
        QStringList expected(15, u"未处理"_s);
        expected[0] = u"成功"_s;
        QCOMPARE(column(dialog->ui(), 3), expected);
        // Every sheet the ERP was sent has its usage row, and no other sheet was sent.
        int sent = 0;
        for (int row = 0; row < Users.size(); ++row) {
            const QString batch = Users[row].section(u' ', 0, 0);
            if (tubes(batch) == before[row])
                continue;
            ++sent;
            QVERIFY2(!usage(batch).isEmpty(), qPrintable(batch));
        }
        QCOMPARE(sent, 1);
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE apply_date = CURDATE()"_s).toInt(), 1);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(dialogs.texts().size(), 1);
    }

    // The session's end comes during a run and the user cancels it (under wine: its own end of the
    // session, which calls the end off as soon as the program answers "not yet"): the run goes on
    // with every sheet and the program stays.
    void systemEndCalledOffDuringARun()
    {
#if !defined(Q_OS_WIN)
        QSKIP("SIGTERM is never called off; Windows' end of the session is");
#endif
        Emulator slow(u"delay:400"_s);
        const EndpointSettings settings(slow.port());

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TdlgReplaceTube *dialog = openEndingAtSystemRequest(w);
        QVERIFY(dialog);
        dialogs.answers.enqueue(TDialogs::Button::Yes); // the replacement only
        bool asked = false;
        onFirstRequest(slow.port(), &w, [&w, &asked] { asked = TestSystemEnd::requestAndCallOff(&w); });
        QTest::mouseClick(dialog->ui()->sbtReplace, Qt::LeftButton);
        QVERIFY(asked);
        QVERIFY(!TSystemEndHold::isEndPending());
        // Every sheet was handled (none left 未处理), and the program stays.
        QVERIFY2(!column(dialog->ui(), 3).contains(u"未处理"_s), qPrintable(column(dialog->ui(), 3).join(u',')));
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE apply_date = CURDATE()"_s).toInt(),
                 int(Users.size()));
        QTest::qWait(1000);
        QVERIFY(w.isVisible());
        QVERIFY(dialog->isVisible());
    }

    // The first sheet's answer is lost (the ERP applied the change, its answer came after the
    // time-out), and the system asks the program to end while the ERP answers the second: both
    // changed sheets get exactly one usage row, nothing else is sent, and the program ends by itself.
    void lostAnswerAndSystemEndDuringARun()
    {
        Emulator late(u"delay:2500"_s);
        Emulator slow(u"delay:800"_s);
        auto settings = std::make_unique<EndpointSettings>(late.port(), 1);
        const QStringList before = usersTubes();

        TFakeDialogs dialogs;
        TfmMain w(nullptr);
        TdlgReplaceTube *dialog = openEndingAtSystemRequest(w);
        QVERIFY(dialog);
        dialogs.answers.enqueue(TDialogs::Button::Yes); // the replacement only
        const LogWatch log;
        onFirstRequest(late.port(), &w, [&] {
            settings.reset();
            settings = std::make_unique<EndpointSettings>(slow.port());
            onFirstRequest(slow.port(), &w, [&w] { TestSystemEnd::request(&w); });
        });
        QTest::mouseClick(dialog->ui()->sbtReplace, Qt::LeftButton);
        QCOMPARE(dialogs.texts(), QStringList{u"将 15 个工艺单的纸管 A05 替换为 A08？"_s});
        QStringList expected(15, u"未处理"_s);
        expected[0] = expected[1] = u"成功"_s;
        QCOMPARE(column(dialog->ui(), 3), expected);
        QCOMPARE(column(dialog->ui(), 4).value(0), u"ERP 已更新（回答丢失后核对）"_s);
        int sent = 0;
        for (int row = 0; row < Users.size(); ++row) {
            const QString batch = Users[row].section(u' ', 0, 0);
            const int rows = m_db->scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no = ? AND "
                                          "apply_date = CURDATE()"_s,
                                          {batch})
                                 .toInt();
            if (tubes(batch) == before[row]) {
                QCOMPARE(rows, 0);
                continue;
            }
            ++sent;
            QVERIFY2(rows == 1, qPrintable(u"%1: %2 usage rows"_s.arg(batch).arg(rows)));
        }
        QCOMPARE(sent, 2);
        // The log file tells the lost answer, and what the run found when it looked again.
        const QStringList first = changesOf(log, Users[0].section(u' ', 0, 0));
        QCOMPARE(first.size(), 2);
        QVERIFY2(first[0].contains(u" 应答=丢失（不知道 ERP 是否已更新） \""_s), qPrintable(first[0]));
        QVERIFY2(first[0].endsWith(u" 纸管使用记录=未写入"_s), qPrintable(first[0]));
        QVERIFY2(first[1].endsWith(u" 应答=丢失后核对：已更新 纸管使用记录=已写入"_s), qPrintable(first[1]));
        const QStringList second = changesOf(log, Users[1].section(u' ', 0, 0));
        QCOMPARE(second.size(), 1);
        QVERIFY2(second[0].endsWith(u" 应答=已更新 纸管使用记录=已写入"_s), qPrintable(second[0]));
        QCOMPARE(log.fileLinesWith(ChangeLine).size(), 3);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(dialogs.texts().size(), 1);
    }
};

TK_TEST_MAIN_ERP_WITH(TestReplaceTubeRoad, TCurlGlobal, TErrorReportSetUp, TEventLoopWaiterSetUp)
#include "tst_replace_tube_road.moc"
