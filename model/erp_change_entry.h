#pragma once

#include "model/tech_params.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// One change of a process sheet sent (or about to be sent) to the ERP, as the journal of ERP changes
// keeps it: what was sent, the usage row it is to leave, and how far it got.
struct TErpChangeEntry
{
    enum class State {
        Sending,    // written before the request went out; no outcome recorded (yet)
        Unknown,    // no readable answer, a time-out or cut after sending, an HTTP 5xx
        RowMissing, // the ERP took it; its usage row could not be written yet
        Taken,      // the ERP took it and its usage row is written
        Refused,    // the ERP refused it, or the request never went out
        NotApplied, // checked: the sheet does not carry what was sent
        Overtaken,  // the ERP took it, but the sheet was changed again before its row could be written
    };

    QString id;
    qint32 techId = 0;
    QString batchNum;
    TTechParams sent;
    QVariantMap usage; // TCyTechInfo::tubeUsageParams() of the sheet as sent
    QString origin;
    QDateTime openedAt; // UTC
    State state = State::Sending;
    QString reason;      // why it is open or how it ended, as the user was told
    QDateTime changedAt; // UTC, of the last state

    // Still to be checked against the sheet.
    bool isOpen() const { return isOpenState(state); }
    static bool isOpenState(State state);
    static QString stateText(State state);
    // The tubes sent, for messages and the list: "G03", or "G03 / B02" for two tubes.
    QString tubesText() const;
    // The opening time in local time, "yyyy-MM-dd hh:mm:ss".
    QString openedText() const;

    // The journal's lines: one "open" line with everything, then one "state" line per change of state.
    QByteArray openLine() const;
    QByteArray stateLine() const;
};

// One line of the journal read back: an opened change, or a new state of one. Nothing when the line
// is not one (cut, not UTF-8, not JSON, a field missing or of the wrong kind).
struct TErpChangeLine
{
    bool opens = false;
    TErpChangeEntry entry; // opens: all of it; otherwise id, state, reason and changedAt
};
std::optional<TErpChangeLine> parseErpChangeLine(const QByteArray &line);
