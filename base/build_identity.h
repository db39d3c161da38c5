#pragma once

#include <QString>

// Identity of this build. The stamp is the build's version and is compared as text with the
// version stored in the software library.
namespace BuildIdentity {

inline QString appTitle() { return QStringLiteral("筒芯管家"); }
inline QString vendorName() { return QStringLiteral("澜禾纺材集团"); }
inline QString buildStamp() { return QStringLiteral(TK_BUILD_STAMP); }
// Platform tag of builds in the software library; the builds of this program keep the tag the
// plant's library already uses.
inline QString targetOs() { return QStringLiteral("WIN32"); }

} // namespace BuildIdentity
