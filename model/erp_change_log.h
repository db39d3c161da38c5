#pragma once

#include "model/tech_params.h"

#include <QString>

// One change of a process sheet sent to the ERP over HTTP, or the later look at one whose answer was
// lost, as the application log records it: who sent it, the sheet, the five parameters as sent,
// what the ERP said and whether the usage row was written. No address, no password: the request's
// host and port are settings, and its target is rebuilt from these fields.
struct TErpChangeRecord
{
    enum class Answer {
        Applied,         // the ERP answered that it took the change
        Failed,          // the ERP refused it, answered with an error, or the request never went out
        Lost,            // the request went out and no readable answer came back
        FoundApplied,    // a lost answer looked for later: the sheet carries the change
        FoundNotApplied, // a lost answer looked for later: the sheet does not carry it (or is gone)
        AppliedEarlier,  // the ERP took it in an earlier send; only its usage row was missing
        Overtaken,       // the ERP took it, but the sheet was changed again before its row was written
    };
    enum class UsageRow { Written, Failed, NotWritten };

    QString origin; // "工艺单页面", "批量替换纸管 A05→A08"
    QString batchNum;
    qint32 techId = 0;
    TTechParams sent;
    Answer answer = Answer::Applied;
    QString answerText; // Failed, Lost: the reason as the user was told it
    UsageRow usage = UsageRow::NotWritten;
    QString usageText; // Failed: the database's message
};

// The log line's message: one line whatever the texts hold (a line break, a quote or a control
// character in a batch number, a tube code or the ERP's answer is written as an escape, so nobody
// who can write those texts can add lines to the log).
QString erpChangeLogText(const TErpChangeRecord &change);
// Writes erpChangeLogText as an INFO line of the application log. A log that cannot be read or
// written never turns the change into a failure: the change has happened.
void logErpChange(const TErpChangeRecord &change);
