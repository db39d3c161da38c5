#include "base/build_identity.h"

#include <QDate>
#include <QSysInfo>
#include <QTime>

namespace BuildIdentity {

// Only this unit knows the stamp (a compile definition of this file alone), so a new stamp
// recompiles one file.
QString buildStamp() { return QStringLiteral(TK_BUILD_STAMP); }

QString buildSystem()
{
#if defined(Q_OS_WIN)
    const QString os = QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    const QString os = QStringLiteral("linux");
#elif defined(Q_OS_MACOS)
    const QString os = QStringLiteral("macos");
#else
    const QString os = QStringLiteral("unix");
#endif
    return os + QLatin1Char('-') + QSysInfo::buildCpuArchitecture();
}

bool isBuildStamp(const QString &text)
{
    if (text.size() != 19 || text.at(10) != QLatin1Char(' '))
        return false;
    // Date and time apart (no time zone, so no daylight-saving gap), each read back: the round trip
    // refuses what the parsers tolerate, such as a missing leading zero.
    const QString dateFormat = QStringLiteral("yyyy-MM-dd");
    const QString timeFormat = QStringLiteral("hh:mm:ss");
    const QDate date = QDate::fromString(text.left(10), dateFormat);
    const QTime time = QTime::fromString(text.mid(11), timeFormat);
    return date.isValid() && time.isValid() && date.toString(dateFormat) == text.left(10) &&
           time.toString(timeFormat) == text.mid(11);
}

} // namespace BuildIdentity
