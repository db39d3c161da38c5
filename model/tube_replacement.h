#pragma once

#include "model/cy_tech_info.h"
#include "model/erp_change_entry.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class TBackgroundErpDB;
class TErpChangeJournal;
class TSheetUpdate;

// Which twists of a process sheet hold a tube. The one tube of a double-covered sheet is both.
struct TTubeTwists
{
    bool s = false;
    bool z = false;

    bool any() const { return s || z; }
    // "S", "Z", "S+Z", or empty for none.
    QString text() const;
    bool operator==(const TTubeTwists &) const = default;
};

// A process sheet of the current-usage view that uses the tube being replaced, as the view shows it.
struct TSheetUsingTube
{
    QString batchNum;
    bool doubleCovered = false;
    TTubeTwists twists;
    // The view's tube columns (null where the view shows none).
    QVariant sColor;
    QVariant sWeight;
    QVariant zColor;
    QVariant zWeight;
};

// The sheets among rows of the current-usage view (its columns in its order: 批号, 单/双包, S colour,
// S weight, Z colour, Z weight) whose S or Z colour is code, compared as exact text, in the view's
// order. A batch number that the view lists for several sheets is taken once: the update reaches the
// sheet that its batch number finds, as on the process-sheet page. "No tube" (an empty code or
// "/") is no tube kind and has no users.
QList<TSheetUsingTube> SheetsUsingTubeInView(const QList<QVariantList> &rows, const QString &code);
// The current-usage view read on a connection of its own, and SheetsUsingTubeInView of its rows.
QList<TSheetUsingTube> LoadSheetsUsingTube(const QString &code);

// Puts newCode weighing newWeight where a sheet holds oldCode, as the process-sheet page stores a
// pick: a double-covered sheet that holds oldCode on either covering gets the new tube on both; on
// a single-covered sheet the S tube (covering 1 twisted S) and the Z tube (covering 2 twisted Z)
// are replaced each when it is oldCode, and with it every covering of that twist. Every other
// covering keeps its tube and weight as read. Answers the twists replaced: none when the sheet no
// longer uses oldCode (the sheet is then unchanged), and none for "no tube" as oldCode.
TTubeTwists ReplaceTubeInSheet(TCyTechInfo &info, const QString &oldCode, const QString &newCode, int newWeight);

// The request of a sheet read from the ERP and changed by ReplaceTubeInSheet: a covering whose tube
// and weight were replaced carries the new tube as the process-sheet page sends it; every other
// parameter goes back exactly as read (a weight "36.5" or "36g" stays that text, it is not read as 0).
TTechParams ReplacementRequest(const TCyTechInfo &sheet);
// The first parameter of params ("p29", ...) that the request cannot carry exactly (a text that is
// no valid Unicode would reach the ERP changed); empty when it carries every one.
QString UncarriedParameter(const TTechParams &params);

// The weight of a tube kind as the catalogue in the database holds it now (the code compared
// exactly); nothing when the catalogue no longer has it. Reads on a connection of its own.
std::optional<int> CatalogueTubeWeight(const QString &code);

// What became of one listed sheet.
struct TReplacementResult
{
    // Unknown: sent, and its outcome is still to be checked (no readable answer, an HTTP 5xx, or
    // the ERP took it and its usage row could not be written yet); the journal of ERP changes
    // keeps it, also when the dialog is closed, and a retry checks it before anything is sent.
    enum class Status { NotRun, Succeeded, Failed, Skipped, Unknown };

    TSheetUsingTube sheet;
    Status status = Status::NotRun;
    // Failed: the ERP's own text or the database's message. Skipped: why. Unknown: why and what
    // happens. Succeeded: empty, or how the change was found applied after its answer was lost.
    QString reason;
    // The sheet as last read, or as sent once the ERP took it; valid when read is true.
    TCyTechInfo record;
    bool read = false;
    // The last change of the sheet sent by this replacement, as far as the run knows it.
    TErpChangeEntry change;

    // The ERP took the change but its usage row could not be written: a retry writes the row only.
    bool usageMissing() const { return change.state == TErpChangeEntry::State::RowMissing; }

    // "成功", "失败", "跳过", "待核对" or "未处理".
    QString statusText() const;
    // A sheet that failed, is unknown or was not run yet can be run again.
    bool retryable() const { return status == Status::NotRun || status == Status::Failed || status == Status::Unknown; }
};

// The replacement of one tube kind by another on a list of process sheets, one sheet after another.
// Each sheet is read afresh just before its update (never from an earlier read) and goes through the
// update of the process-sheet page: the same request to the ERP and, once the ERP took it, the same
// usage row (the run keeps one ERP connection for its reads and usage rows). The ERP's answer and
// every statement are awaited through the installed waiter, so a stop asked for meanwhile, or an end
// the system asks for, is seen before the next sheet.
class TTubeReplacement
{
public:
    // journal: where the changes are recorded before they go out (the program's own when null).
    TTubeReplacement(const QString &oldCode, const QString &newCode, int newWeight,
                     const QList<TSheetUsingTube> &sheets, TErpChangeJournal *journal = nullptr);

    const QString &oldCode() const { return m_oldCode; }
    const QString &newCode() const { return m_newCode; }
    int newWeight() const { return m_newWeight; }
    // The weight the next run puts on the sheets (a retry takes the catalogue's weight of that time).
    void setNewWeight(int weight) { m_newWeight = weight; }
    const QList<TReplacementResult> &results() const { return m_results; }

    // Runs the given rows of results() in that order, skipping those that are not retryable.
    // afterSheet(row, done, total) follows each sheet. A stop asked for before or during the run
    // takes effect before the next sheet, and so does an end the system asks for (TSystemEndHold), which
    // the run holds until it is over; the rows not reached stay NotRun. Errors of a sheet are its
    // result, never thrown.
    void run(const QList<int> &rows, const std::function<void(int row, int done, int total)> &afterSheet = {});
    // The rows a run takes now: every retryable row among rows.
    QList<int> runnable(const QList<int> &rows) const;

    void requestStop() { m_stopRequested = true; }
    bool stopRequested() const { return m_stopRequested; }
    bool isRunning() const { return m_running; }

private:
    void runSheet(TSheetUpdate &update, TReplacementResult &result);
    void recheckLostAnswer(TSheetUpdate &update, TReplacementResult &result);

    QString m_oldCode;
    QString m_newCode;
    int m_newWeight;
    QList<TReplacementResult> m_results;
    TErpChangeJournal *m_journal;
    bool m_stopRequested = false;
    bool m_running = false;
};
