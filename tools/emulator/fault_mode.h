#pragma once

#include <QString>

#include <optional>

// How the emulator misbehaves, chosen at start so that tests can drive the client's failure paths.
class FaultMode
{
public:
    enum class Kind {
        None,           // answer as the ERP does
        Delay,          // answer as the ERP does, after delayMs
        Http500,        // HTTP 500; the sheet is left untouched
        Http502,        // HTTP 502 (a gateway's), the sheet left untouched
        Http502Applied, // the change applied, then HTTP 502 (the gateway gave up waiting for the ERP)
        Http404,        // HTTP 404 (a refusal of the server); the sheet is left untouched
        CutApplied,     // the change applied, then the connection closed without an answer
        Hold,           // the change applied, then no answer for an hour (until the emulator ends)
        NotJson,        // 200 with a body that is not JSON
        Encoded,        // the whole JSON body percent-encoded, every byte as %XX
        StatusUpperY,   // {"status":"Y"}
        StatusTrue,     // {"status":true}
        FailTech,       // the ERP's refusal for the sheet failTechId, which stays as it was; others as usual
    };

    // "", "none", "delay:MS", "http500", "http502", "http502-applied", "http404", "cut-applied",
    // "hold", "notjson", "encoded", "status-Y", "status-true", "fail-tech:ID".
    static std::optional<FaultMode> parse(const QString &text);

    Kind kind() const { return m_kind; }
    int delayMs() const { return m_delayMs; }
    int failTechId() const { return m_failTechId; }
    QString name() const;

    // A server error means the ERP did not get as far as the update; every other mode only
    // changes the answer to a request that the ERP has carried out (a refused sheet is not updated).
    bool appliesUpdate() const { return m_kind != Kind::Http500 && m_kind != Kind::Http502 && m_kind != Kind::Http404; }
    // Whether the ERP refuses to update the sheet techId.
    bool refusesTech(qlonglong techId) const { return m_kind == Kind::FailTech && techId == m_failTechId; }

private:
    Kind m_kind = Kind::None;
    int m_delayMs = 0;
    int m_failTechId = 0;
};
