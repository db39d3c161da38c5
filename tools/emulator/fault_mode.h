#pragma once

#include <QString>

#include <optional>

// How the emulator misbehaves, chosen at start so that tests can drive the client's failure paths.
class FaultMode
{
public:
    enum class Kind {
        None,         // answer as the ERP does
        Delay,        // answer as the ERP does, after delayMs
        Http500,      // HTTP 500; the sheet is left untouched
        NotJson,      // 200 with a body that is not JSON
        Encoded,      // the whole JSON body percent-encoded, every byte as %XX
        StatusUpperY, // {"status":"Y"}
        StatusTrue,   // {"status":true}
    };

    // "", "none", "delay:MS", "http500", "notjson", "encoded", "status-Y", "status-true".
    static std::optional<FaultMode> parse(const QString &text);

    Kind kind() const { return m_kind; }
    int delayMs() const { return m_delayMs; }
    QString name() const;

    // A server error means the ERP did not get as far as the update; every other mode only
    // changes the answer to a request that the ERP has carried out.
    bool appliesUpdate() const { return m_kind != Kind::Http500; }

private:
    Kind m_kind = Kind::None;
    int m_delayMs = 0;
};
