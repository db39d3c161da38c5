/*
 * Converts between the text of a fault mode and the FaultMode value. parse compares exact,
 * case-sensitive words, apart from two prefixes that carry a number, and returns nullopt for
 * anything else. name gives the text back in a form that parse accepts, so a new mode has to be
 * added to both.
 */
#include "tools/emulator/fault_mode.h"

std::optional<FaultMode> FaultMode::parse(const QString &text)
{
    FaultMode mode;
    if (text.isEmpty() || text == QLatin1String("none"))
        return mode;
    if (text.startsWith(QLatin1String("delay:"))) {
        bool ok = false;
        // 6 is the length of "delay:", so "delay:250" gives 250 ms. "delay:" alone, "delay:2s" and
        // negative numbers are refused; 0 is allowed.
        const int ms = text.mid(6).toInt(&ok);
        if (!ok || ms < 0)
            return std::nullopt;
        mode.m_kind = Kind::Delay;
        mode.m_delayMs = ms;
        return mode;
    }
    if (text.startsWith(QLatin1String("fail-tech:"))) {
        bool ok = false;
        // 10 is the length of "fail-tech:". The id is an int, as are the sheet ids that the
        // endpoint passes to the store, so a larger number is refused here.
        const int id = text.mid(10).toInt(&ok);
        if (!ok || id < 0)
            return std::nullopt;
        mode.m_kind = Kind::FailTech;
        mode.m_failTechId = id;
        return mode;
    }
    if (text == QLatin1String("http500"))
        mode.m_kind = Kind::Http500;
    else if (text == QLatin1String("http502"))
        mode.m_kind = Kind::Http502;
    else if (text == QLatin1String("http502-applied"))
        mode.m_kind = Kind::Http502Applied;
    else if (text == QLatin1String("http404"))
        mode.m_kind = Kind::Http404;
    else if (text == QLatin1String("cut-applied"))
        mode.m_kind = Kind::CutApplied;
    else if (text == QLatin1String("hold"))
        mode.m_kind = Kind::Hold;
    else if (text == QLatin1String("notjson"))
        mode.m_kind = Kind::NotJson;
    else if (text == QLatin1String("encoded"))
        mode.m_kind = Kind::Encoded;
    else if (text == QLatin1String("status-Y"))
        mode.m_kind = Kind::StatusUpperY;
    else if (text == QLatin1String("status-true"))
        mode.m_kind = Kind::StatusTrue;
    else
        return std::nullopt;
    return mode;
}

// The number is written from its parsed value, so "delay:0250" comes back as "delay:250".
QString FaultMode::name() const
{
    switch (m_kind) {
    case Kind::None: return QStringLiteral("none");
    case Kind::Delay: return QStringLiteral("delay:%1").arg(m_delayMs);
    case Kind::Http500: return QStringLiteral("http500");
    case Kind::Http502: return QStringLiteral("http502");
    case Kind::Http502Applied: return QStringLiteral("http502-applied");
    case Kind::Http404: return QStringLiteral("http404");
    case Kind::CutApplied: return QStringLiteral("cut-applied");
    case Kind::Hold: return QStringLiteral("hold");
    case Kind::NotJson: return QStringLiteral("notjson");
    case Kind::Encoded: return QStringLiteral("encoded");
    case Kind::StatusUpperY: return QStringLiteral("status-Y");
    case Kind::StatusTrue: return QStringLiteral("status-true");
    case Kind::FailTech: return QStringLiteral("fail-tech:%1").arg(m_failTechId);
    }
    // Reached only if m_kind holds none of the listed values. The switch has no default, so
    // compilers that check enum switches can warn when a new Kind lacks a name.
    return {};
}
