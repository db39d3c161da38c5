#pragma once

#include <QByteArray>
#include <QString>

// The ERP endpoint's verdict on an update request.
struct TUpdateAnswer
{
    bool ok = false;
    QString error; // the reason when ok is false: the ERP's own error text or ours
    // False when the answer says neither yes nor no (not a JSON object, no status): the ERP may
    // have applied the update all the same.
    bool readable = true;
};

// Judges an answer body (a JSON object, plain or percent-encoded as a whole). Success only when
// "status" is a JSON string equal to "y" ignoring case: the JSON true and the number 1 are not
// success. Otherwise the reason is the text of "error" (a string as it stands, any other non-null
// value as its compact JSON text, after a sentence saying that the ERP refused); a missing or null
// status or error is a failure of its own.
TUpdateAnswer judgeUpdateAnswer(const QByteArray &body);

// How an update that succeeded came about: sent and taken now; found applied on the sheet after its
// answer had been lost; or only the usage row of a change the ERP had taken was written now.
enum class TUpdateOutcome { Sent, FoundApplied, UsageRowAdded };

// The texts the user sees for the outcome of an update.
QString updateSucceededText();
QString updateFailedText(const QString &reason);
// The process-sheet page's message for an update that succeeded.
QString updateSucceededText(TUpdateOutcome outcome);
// The process-sheet page's message for the update that failed with the exception being handled
// (call from a catch block): what happened and, when the update is unfinished, what to do.
QString currentUpdateFailureText();

// A change whose outcome is unknown (no readable answer, a time-out or cut after sending, an HTTP 5xx):
// its reason, then that the program will check it.
QString updateUnknownText(const QString &reason);
// The ERP took the change and its usage row could not be written for reason.
QString usageRowMissingText(const QString &reason);
// The result of an update found applied after its answer was lost.
QString foundAppliedText();
// A change not sent because the earlier change of its batch (tubes sent, opened at) cannot be
// checked now, for why.
QString changeBlockedText(const QString &batchNum, const QString &tubes, const QString &openedAt, const QString &why);
// A change not sent because changes are being sent or checked (here or by another copy) just now.
QString changeBusyText();
