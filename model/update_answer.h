#pragma once

#include <QByteArray>
#include <QString>

// The ERP endpoint's verdict on an update request.
struct TUpdateAnswer
{
    bool ok = false;
    QString error; // the reason when ok is false: the ERP's own error text or ours
};

// Judges an answer body (a JSON object, plain or percent-encoded as a whole). Success only when
// "status" is a JSON string equal to "y" ignoring case: the JSON true and the number 1 are not
// success. Otherwise the reason is the text of "error" (a string as it stands, any other non-null
// value as its compact JSON text, after a sentence saying that the ERP refused); a missing or null
// status or error is a failure of its own.
TUpdateAnswer judgeUpdateAnswer(const QByteArray &body);

// The texts the user sees for the outcome of an update.
QString updateSucceededText();
QString updateFailedText(const QString &reason);
