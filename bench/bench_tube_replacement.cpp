// Replacing a tube kind on 200 current process sheets through the program's dialog (each sheet
// re-read on a connection of its own, the request through libcurl in a worker thread awaited by the
// waiter that keeps the windows painting, the usage row on a connection of its own, the list and the
// progress bar updated after each sheet), against a plain loop over the same 200 requests with bare
// libcurl and the same 200 usage rows written by one mariadb command-line client. Both against the
// local ERP's endpoint emulator without delay, in the same run; the sheets are put back between runs.
#include "ui_dlg_replace_tube.h"

#include "bench/bench_runner.h"
#include "bench/local_erp.h"
#include "bench/program_start.h"

#include "catalogue/dlg_replace_tube.h"

#include "widgets/dialogs.h"

#include "model/cy_tech_info.h"
#include "model/erp_http_client.h"
#include "model/tube_catalogue.h"
#include "model/tube_replacement.h"

#include "erp/dm.h"

#include "database/sql_query.h"

#include "base/app_error.h"
#include "base/app_settings.h"

#include <QApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int Sheets = 200;
const QString OldCode = u"TKBO"_s;
const QString NewCode = u"TKBN"_s;
constexpr int NewWeight = 28;

struct Setup
{
    int port = 0;
    int emulatorPort = 0;
    QString password;
    QString client; // the mariadb client
    QList<int> ids;
    QList<QByteArray> targets;  // the request of each sheet, as the program sends it
    QList<QByteArray> usageSql; // the usage row of each sheet, values in place (fixed, known-safe texts)
    TTubeCatalogue *catalogue = nullptr;
};
Setup g;

QSqlDatabase direct() { return QSqlDatabase::database(u"bench_direct"_s); }

bool exec(const QString &sql)
{
    QSqlQuery query(direct());
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "tk_bench_replace: %s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

int scalar(const QString &sql)
{
    QSqlQuery query(direct());
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

QString batch(int i) { return u"TKBR%1"_s.arg(i, 4, 10, QLatin1Char('0')); }

// Four kinds of sheet in turn: S only, Z only, S beside another Z tube, double-covered.
QString parameters(int i)
{
    switch (i % 4) {
    case 0: return uR"({"p294":"1","p29":"TKBO","p320":"30","p299":"/","p321":"","p319":"100-200"})"_s;
    case 1: return uR"({"p300":"2","p29":"/","p320":"","p299":"TKBO","p321":"30"})"_s;
    case 2: return uR"({"p294":"1","p300":"2","p29":"TKBO","p320":"30","p299":"B02","p321":"36"})"_s;
    default: return uR"({"p302":"1","p294":"1","p300":"2","p29":"TKBO","p320":"30","p299":"TKBO","p321":"30"})"_s;
    }
}

// The sheets as before a run: every one uses the old tube, no usage row of today.
bool resetSheets()
{
    QSqlQuery query(direct());
    query.prepare(u"UPDATE ct_technology SET parameters_json = ? WHERE id = ?"_s);
    for (int i = 0; i < Sheets; ++i) {
        query.addBindValue(parameters(i));
        query.addBindValue(g.ids[i]);
        if (!query.exec())
            return false;
    }
    return exec(u"DELETE FROM yt_paper_tube_usage WHERE cy_no LIKE 'TKBR%'"_s);
}

// Whether a run left every sheet on the new tube with its usage row.
QString checkDone()
{
    const int left =
        scalar(u"SELECT COUNT(*) FROM ct_technology WHERE batch_num LIKE 'TKBR%' AND "
               "(fnJsonValue(parameters_json, 'p29') = 'TKBO' OR fnJsonValue(parameters_json, 'p299') = 'TKBO')"_s);
    const int rows =
        scalar(u"SELECT COUNT(*) FROM yt_paper_tube_usage WHERE cy_no LIKE 'TKBR%' AND apply_date = CURDATE()"_s);
    if (left != 0 || rows != Sheets)
        return u"the run left %1 sheets on the old tube and %2 usage rows"_s.arg(left).arg(rows);
    return {};
}

QByteArray sqlValue(const QVariant &value)
{
    if (value.isNull())
        return "NULL";
    if (value.typeId() == QMetaType::QString)
        return '\'' + value.toString().toUtf8() + '\'';
    return QByteArray::number(value.toLongLong());
}

// The requests and usage rows of the program, computed with its own record before anything is timed.
bool prepareRequests()
{
    for (int i = 0; i < Sheets; ++i) {
        TCyTechInfo info;
        if (!info.LoadByCyNo(batch(i)) || !ReplaceTubeInSheet(info, OldCode, NewCode, NewWeight).any())
            return false;
        g.targets << info.updateRequestTarget();
        const QVariantMap p = info.tubeUsageParams();
        g.usageSql << "REPLACE INTO yt_paper_tube_usage(cy_no, apply_date, double_covered, pt_code_s, pt_weight_s, "
                      "pt_code_z, pt_weight_z, rec_time) VALUES(" +
                          sqlValue(p[u":cy_no"_s]) + ", CURDATE(), " + sqlValue(p[u":double_covered"_s]) + ", " +
                          sqlValue(p[u":pt_code_s"_s]) + ", " + sqlValue(p[u":pt_weight_s"_s]) + ", " +
                          sqlValue(p[u":pt_code_z"_s]) + ", " + sqlValue(p[u":pt_weight_z"_s]) + ", NOW());\n";
    }
    return true;
}

// Seconds per sheet (the report shows it in its own unit).
benchmark::Counter perSheet()
{
    return benchmark::Counter(Sheets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Answers the one question of a run with Yes.
class TYesDialogs final : public TDialogs
{
public:
    void message(const QString &text, const QString &, Icon) override
    {
        std::fprintf(stderr, "tk_bench_replace: message %s\n", qPrintable(text));
    }
    Button question(const QString &, const QList<Button> &, const QString &, Icon) override { return Button::Yes; }
    QString saveFileName(const QString &, const QString &, const QString &, const QString &) override { return {}; }
    bool openFile(const QString &) override { return false; }
};

void BM_TubeReplacement200(benchmark::State &state)
{
    TYesDialogs yes;
    setDialogs(&yes);
    for (auto _ : state) {
        state.PauseTiming();
        if (!resetSheets())
            return state.SkipWithError("cannot put the sheets back");
        const TTubeKind oldTube{OldCode, u"Φ54×170"_s, 30};
        // Over a shown window, which the run holds still as in the program.
        QWidget window;
        window.show();
        TdlgReplaceTube dialog(oldTube, g.catalogue, LoadSheetsUsingTube(OldCode), &window);
        dialog.show();
        dialog.ui()->edNewCode->setText(NewCode);
        if (dialog.ui()->sgSheets->rowCount() != Sheets)
            return state.SkipWithError("the dialog did not list the 200 sheets");
        state.ResumeTiming();

        dialog.sbtReplaceClick();

        state.PauseTiming();
        for (const TReplacementResult &r : dialog.replacement()->results())
            if (r.status != TReplacementResult::Status::Succeeded)
                return state.SkipWithError(qPrintable(u"a sheet failed: "_s + r.reason));
        if (const QString error = checkDone(); !error.isEmpty())
            return state.SkipWithError(qPrintable(error));
        state.ResumeTiming();
    }
    setDialogs(nullptr);
    state.counters["per_sheet"] = perSheet();
}

size_t takeBody(char *data, size_t size, size_t count, void *user)
{
    static_cast<QByteArray *>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// One request with bare libcurl, with the headers the program sends.
bool sendBare(const QByteArray &target)
{
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(g.emulatorPort) + target;
    QByteArray body;
    CURL *curl = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Accept:");
    headers = curl_slist_append(headers, "Connection: close");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result == CURLE_OK && status == 200 && body.contains("\"status\":\"y\"");
}

void BM_Baseline_CurlMariadb200(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (!resetSheets())
            return state.SkipWithError("cannot put the sheets back");
        state.ResumeTiming();

        // One client session for all rows; each row is written (autocommit) before the next request,
        // as in the program, which records a sheet only after the ERP took it.
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"MYSQL_PWD"_s, g.password);
        client.setProcessEnvironment(env);
        client.start(g.client, {u"--no-defaults"_s, u"--protocol=TCP"_s, u"-h127.0.0.1"_s, u"-P%1"_s.arg(g.port),
                                u"-uroot"_s, u"--default-character-set=utf8mb4"_s, u"--batch"_s,
                                u"--skip-column-names"_s, u"--unbuffered"_s, u"newcrm"_s});
        if (!client.waitForStarted())
            return state.SkipWithError("the mariadb client did not start");
        for (int i = 0; i < Sheets; ++i) {
            if (!sendBare(g.targets[i]))
                return state.SkipWithError("a bare request failed");
            const QByteArray done = "done" + QByteArray::number(i);
            client.write(g.usageSql[i] + "SELECT '" + done + "';\n");
            QByteArray out;
            while (!out.contains(done)) {
                if (!client.waitForReadyRead(10000))
                    return state.SkipWithError(
                        ("the mariadb client stalled: " + client.readAllStandardError()).constData());
                out += client.readAllStandardOutput();
            }
        }
        client.closeWriteChannel();
        if (!client.waitForFinished(10000) || client.exitCode() != 0)
            return state.SkipWithError("the mariadb client failed");

        state.PauseTiming();
        if (const QString error = checkDone(); !error.isEmpty())
            return state.SkipWithError(qPrintable(error));
        state.ResumeTiming();
    }
    state.counters["per_sheet"] = perSheet();
}

bool addSheets()
{
    exec(u"DELETE FROM ct_technology WHERE batch_num LIKE 'TKBR%'"_s);
    QSqlQuery query(direct());
    query.prepare(u"INSERT INTO ct_technology(batch_num, spec, parameters_json) VALUES(?, '40D/24F+20D', ?)"_s);
    for (int i = 0; i < Sheets; ++i) {
        query.addBindValue(batch(i));
        query.addBindValue(parameters(i));
        if (!query.exec())
            return false;
        g.ids << query.lastInsertId().toInt();
    }
    return exec(u"DELETE FROM yt_paper_tube WHERE pt_code IN ('TKBO', 'TKBN')"_s) &&
           exec(u"INSERT INTO yt_paper_tube(pt_code, pt_spec, pt_weight) VALUES('TKBO', 'Φ54×170', 30), "
                "('TKBN', 'Φ54×190', 28)"_s);
}

void removeSheets()
{
    exec(u"DELETE FROM ct_technology WHERE batch_num LIKE 'TKBR%'"_s);
    exec(u"DELETE FROM yt_paper_tube_usage WHERE cy_no LIKE 'TKBR%'"_s);
    exec(u"DELETE FROM yt_paper_tube WHERE pt_code IN ('TKBO', 'TKBN')"_s);
}

} // namespace

// The servers come from the environment that bench/run.sh sets up (the local ERP and its endpoint
// emulator); the program's configuration folder goes to a temporary folder.
int main(int argc, char **argv)
{
    // libcurl's process-wide set-up as the program makes it: first, before the application object
    // starts threads. Without it the dialog's requests refuse to go out; the baseline uses it too.
    std::optional<TCurlGlobal> curl;
    try {
        curl.emplace();
    } catch (const EAppError &e) {
        std::fprintf(stderr, "tk_bench_replace: %s\n", qPrintable(e.message()));
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    prepareProgramStart(&home);
    QApplication app(argc, argv);

    const LocalErp erp = LocalErp::fromEnvironment();
    g.port = erp.port;
    g.emulatorPort = erp.emulatorPort;
    g.password = erp.password;
    g.client = QStandardPaths::findExecutable(u"mariadb"_s);
    if (g.port <= 0 || g.emulatorPort <= 0 || g.client.isEmpty()) {
        std::fprintf(stderr, "tk_bench_replace: needs TK_TEST_ERP_PORT and TK_TEST_EMULATOR_PORT (the local ERP "
                             "and its emulator, see bench/run.sh) and the mariadb client on PATH\n");
        return 2;
    }
    erp.installSettings();
    if (const QString error = erp.openDirect(u"bench_direct"_s); !error.isEmpty()) {
        std::fprintf(stderr, "tk_bench_replace: cannot connect on port %d: %s\n", g.port, qPrintable(error));
        return 2;
    }

    int rc = 0;
    {
        std::unique_ptr<TfmDM> dm;
        std::unique_ptr<TTubeCatalogue> catalogue;
        try {
            if (!addSheets() || !prepareRequests()) {
                std::fprintf(stderr, "tk_bench_replace: cannot set up the 200 sheets\n");
                removeSheets();
                return 2;
            }
            dm = std::make_unique<TfmDM>();
            catalogue = std::make_unique<TTubeCatalogue>(dm->ErpDB, dm->ErpDBTran);
            catalogue->query()->open();
            g.catalogue = catalogue.get();
        } catch (const EAppError &e) {
            std::fprintf(stderr, "tk_bench_replace: %s\n", qPrintable(e.message()));
            removeSheets();
            return 2;
        }
        registerAgainstBaseline("BM_TubeReplacement200", BM_TubeReplacement200, "BM_Baseline_CurlMariadb200",
                                BM_Baseline_CurlMariadb200, 3);
        rc = runBenchmarks(argc, argv);
    }
    removeSheets();
    return rc;
}
