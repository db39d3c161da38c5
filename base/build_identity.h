#pragma once

#include <QString>

// Identity of this build. The stamp is the build's version and is compared as text with the
// version stored in the software library.
namespace BuildIdentity {

inline QString appTitle() { return QStringLiteral("筒芯管家"); }
inline QString vendorName() { return QStringLiteral("澜禾纺材集团"); }
// The build setting TK_BUILD_STAMP, "yyyy-MM-dd hh:mm:ss".
QString buildStamp();
// Platform tag of builds in the software library; the builds of this program keep the tag the
// plant's library already uses.
inline QString targetOs() { return QStringLiteral("WIN32"); }
// The system this build runs on, as its signature names it ("windows-x86_64", "linux-x86_64"):
// the library's tag does not tell a Linux build from a Windows one.
QString buildSystem();

// Whether text is a build stamp: 19 characters "yyyy-MM-dd hh:mm:ss" naming a real moment, so that
// stamps compared as text compare as times.
bool isBuildStamp(const QString &text);

} // namespace BuildIdentity
