// The program's write paths against a server in MySQL 5.6's default mode (NO_ENGINE_SUBSTITUTION),
// which on its own would cut a too-long value, store a cleared weight as 0 and a row without a code
// with an empty one, each with only a warning: the program's strict sessions refuse every one, and
// the stored rows stay as they were.
#include "tests/support/test_erp.h"
#include "tests/widgets/program_services.h"

#include "model/rewound_batches.h"
#include "model/tube_catalogue.h"

#include "erp/dm.h"
#include "erp/privileges.h"

#include "database/sql_query.h"
#include "database/sql_transaction.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// This value is the pt_spec of the scratch tube rows, which is how the set-up and the clean-up
// find them. The import line starts with it too.
const QString Scratch = QStringLiteral("tk-strict-writes");
const QString Module = QStringLiteral("筒芯管家");
// A scratch tube kind whose code fills its 30 characters.
const QString LongCode = QStringLiteral("TKSTRICT-").leftJustified(30, QLatin1Char('0'));

} // namespace

// Each data row names one write path, the MySQL error it must end in and a SELECT whose result
// must be the same before and after. The writes go through the program's own classes on m_dm,
// while the snapshots and the scratch rows go through m_db.
class TestStrictWrites : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TestErp::Direct> m_db;
    QTemporaryDir m_dir;
    // Set only when this run added the module's privilege rows, so that rows which were already
    // there survive cleanupTestCase().
    bool m_registeredPrivileges = false;
    // TRewoundBatches is handed a raw pointer to this catalogue. It is a member because
    // rewoundBatches() returns only the batches, and a local catalogue would be gone by then.
    std::unique_ptr<TTubeCatalogue> m_catalogue;

    QList<QVariantList> rows(const QString &sql) { return m_db->rows(sql); }

    // The catalogue's query as the catalogue page holds it, on its scratch row.
    std::unique_ptr<TTubeCatalogue> catalogueOnScratchRow()
    {
        auto catalogue = std::make_unique<TTubeCatalogue>(m_dm->ErpDB, m_dm->ErpDBTran);
        catalogue->query()->open();
        // QVERIFY expands to a plain return and cannot be used in a function that returns a value,
        // hence the exception. The test catches only EDatabaseError, so a missing row is not
        // mistaken for a refused write.
        if (!catalogue->query()->locate(QStringLiteral("pt_code"), LongCode))
            throw std::runtime_error("the scratch tube kind is missing");
        return catalogue;
    }

    // The rewound batches as the rewound page holds them, opened.
    std::unique_ptr<TRewoundBatches> rewoundBatches()
    {
        m_catalogue = std::make_unique<TTubeCatalogue>(m_dm->ErpDB, m_dm->ErpDBTran);
        auto batches = std::make_unique<TRewoundBatches>(m_catalogue.get(), m_dm->ErpDB, m_dm->ErpDBTran);
        batches->query()->open();
        return batches;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_dm = std::make_unique<TfmDM>();
        m_db = std::make_unique<TestErp::Direct>();
        // On a server that is strict by itself the refusals would say nothing about the program's
        // sessions.
        QVERIFY2(
            !m_db->scalar(QStringLiteral("SELECT @@GLOBAL.sql_mode")).toString().contains(QStringLiteral("STRICT")),
            "the test server should run in MySQL 5.6's default mode");
        // Rows left by an interrupted run go first.
        m_db->exec(QStringLiteral("DELETE FROM yt_paper_tube WHERE pt_spec = ?"), {Scratch});
        m_db->exec(QStringLiteral("INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight) VALUES(?, ?, 40)"),
                   {LongCode, Scratch});
        // The privilege case needs rows to compare, as an empty snapshot fails the test.
        if (m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM yt_sys_priv WHERE module_name = ?"), {Module}).toInt() ==
            0) {
            QStringList names;
            FillPrivilegeList(names);
            RegisterPrivileges(Module, names);
            m_registeredPrivileges = true;
        }
    }

    void cleanupTestCase()
    {
        m_dm.reset();
        m_db->exec(QStringLiteral("DELETE FROM yt_paper_tube WHERE pt_spec = ? OR pt_code LIKE 'TKSTRICT-%'"),
                   {Scratch});
        if (m_registeredPrivileges)
            m_db->exec(QStringLiteral("DELETE FROM yt_sys_priv WHERE module_name = ?"), {Module});
        m_db.reset();
    }

    // Qt Test calls this after every data row, and refusedAndUnchanged() also calls it before its
    // comparison. The check for an active transaction lets the second call do nothing.
    void cleanup()
    {
        if (m_dm->ErpDBTran->active())
            m_dm->ErpDBTran->rollback();
    }

    void refusedAndUnchanged_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("errorCode");
        // Holds the SELECT to run, not the stored values. Its ORDER BY matters because the two
        // results are compared row by row.
        QTest::addColumn<QString>("stored"); // what must stay as it was

        const QString tubes = QStringLiteral("SELECT * FROM yt_paper_tube ORDER BY pt_id");
        // 1406 is MySQL's "data too long", 1048 "column cannot be null" and 1364 "field has no
        // default value". Clearing a weight sends NULL and gives 1048, whereas a new row that
        // never sets pt_code gives 1364.
        QTest::newRow("catalogue code of 31 characters") << "catalogue code" << 1406 << tubes;
        QTest::newRow("cleared weight") << "cleared weight" << 1048 << tubes;
        QTest::newRow("new row without code") << "row without code" << 1364 << tubes;
        QTest::newRow("import line too long") << "import" << 1406 << tubes;
        QTest::newRow("rewound specification of 21 characters")
            << "rewound specification" << 1406 << QStringLiteral("SELECT * FROM yt_rewind_cy_info ORDER BY cy_no");
        QTest::newRow("privilege name too long")
            << "privilege" << 1406 << QStringLiteral("SELECT * FROM yt_sys_priv ORDER BY module_name, disp_ord");
    }
    void refusedAndUnchanged()
    {
        QFETCH(QString, path);
        QFETCH(int, errorCode);
        QFETCH(QString, stored);
        const QList<QVariantList> before = rows(stored);
        // Two empty results would be equal whatever the write did.
        QVERIFY(!before.isEmpty());

        const auto write = [&] {
            if (path == QLatin1String("catalogue code") || path == QLatin1String("cleared weight")) {
                auto catalogue = catalogueOnScratchRow();
                TSqlQuery *q = catalogue->query();
                q->edit();
                // The code has 30 characters and one more makes 31, just over what the column
                // holds.
                if (path == QLatin1String("catalogue code"))
                    q->setFieldValue(QStringLiteral("pt_code"), LongCode + QLatin1Char('1'));
                else
                    q->setFieldValue(QStringLiteral("pt_weight"), QString());
                q->post();
            } else if (path == QLatin1String("row without code")) {
                auto catalogue = catalogueOnScratchRow();
                TSqlQuery *q = catalogue->query();
                q->append();
                q->setFieldValue(QStringLiteral("pt_spec"), Scratch);
                q->post();
            } else if (path == QLatin1String("import")) {
                // The code's first 30 characters are the scratch kind's code: cut short, the line
                // would pass as that existing kind.
                const QString file = m_dir.filePath(QStringLiteral("too_long.txt"));
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write((Scratch + QLatin1Char('\t') + LongCode + QStringLiteral("X\n")).toUtf8());
                // Closing flushes the line to disk before the import opens the file by name.
                out.close();
                TTubeCatalogue(m_dm->ErpDB, m_dm->ErpDBTran).importTubes(file, [](int) {});
            } else if (path == QLatin1String("rewound specification")) {
                auto batches = rewoundBatches();
                TSqlQuery *q = batches->query();
                QVERIFY(!q->isEmpty());
                q->edit();
                q->setFieldValue(QStringLiteral("cy_spec"), QString(21, QLatin1Char('S')));
                q->post();
            } else if (path == QLatin1String("privilege")) {
                QStringList names;
                FillPrivilegeList(names);
                // The too-long name comes last, after the regular ones, so the comparison also
                // shows that no part of a refused list is kept.
                names << QString(101, QChar(0x6743));
                RegisterPrivileges(Module, names);
            }
        };
        try {
            write();
            // QFAIL returns from the test function, so the rollback is then left to Qt Test's own
            // call of cleanup().
            QFAIL("the write was taken");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.errorCode() == errorCode,
                     qPrintable(QString::number(e.errorCode()) + QLatin1Char(' ') + e.message()));
        }
        // Ends a transaction the refused write may have left open, so that the comparison sees
        // only what stays stored.
        cleanup();
        QCOMPARE(rows(stored), before);
    }
};

TK_TEST_MAIN_ERP_WITH(TestStrictWrites, TEventLoopWaiterSetUp)
#include "tst_strict_writes.moc"
