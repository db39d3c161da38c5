#include "platform/platform.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#if defined(Q_OS_WIN)
#include <QtCore/qt_windows.h>
#else
#include <unistd.h>
#endif

namespace Platform {

qint64 tickCountMs()
{
#if defined(Q_OS_WIN)
    return static_cast<qint64>(::GetTickCount64());
#else
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
#endif
}

QString userKey()
{
#if defined(Q_OS_WIN)
    const QByteArray user = qEnvironmentVariable("USERDOMAIN").toUtf8() + '\\' + qEnvironmentVariable("USERNAME").toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha1).toHex().left(12));
#else
    return QString::number(static_cast<qulonglong>(::getuid()));
#endif
}

} // namespace Platform
