#pragma once

#include <QByteArray>
#include <QString>

// Signatures of published builds. A program file is signed by appending a trailer:
//
//   manifest (M bytes) | signature (64) | M (4 bytes, little endian) | magic "TKBUILD2" (8)
//
// The manifest is UTF-8 text, one "name=value" line each, in this order: program, system, stamp,
// length (of the program bytes before the trailer), key (the key id in hex). The signature is
// Ed25519 (libsodium, pre-hashed so files are streamed) over the program bytes followed by the
// manifest, so a signed build says which program and system it is for and which build it is: an
// older signed build cannot be passed off as a newer one, nor a Linux build as a Windows one. The
// length makes a file with a missing piece detectable as incomplete, and the key id tells "another
// key" apart from "changed bytes". A signed program still runs: executables ignore bytes after
// their last section. The upgrade helper reads the length too (it has its own reader).
namespace BuildSignature {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSecretKeySize = 64;
// The fixed part of the trailer after the manifest, and the most a manifest may take.
inline constexpr int kFooterSize = 64 + 4 + 8;
inline constexpr int kMaxManifestSize = 4096;

struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair generateKeyPair();

// What a signature says about the build it covers.
struct Manifest
{
    QString program; // the application title, "筒芯管家"
    QString system;  // BuildIdentity::buildSystem() of the build, e.g. "windows-x86_64"
    QString stamp;   // the build stamp, "yyyy-MM-dd hh:mm:ss"
    quint64 length = 0;
    QByteArray keyId;
};

// This program as a signature must name it: its title, its system and `stamp`.
Manifest manifestOf(const QString &stamp);

// Signs the file in place for program, system and stamp of `build` (length and key id are filled
// in), replacing an earlier trailer. Refuses a stamp that is not a build stamp. Throws EAppError.
void signFile(const QString &path, const QByteArray &secretKey, const Manifest &build);

// The outcome of a check: `reason` says in Chinese why a build is refused; `manifest` is what the
// signature says when it is valid.
struct Check
{
    bool ok = false;
    QString reason;
    Manifest manifest;
};

// The file is complete and signed with `publicKey`. An empty key refuses every file.
Check verifyFile(const QString &path, const QByteArray &publicKey);

// What an installation expects of a build it is to upgrade to.
struct Expected
{
    QString program;      // its own title
    QString system;       // its own system
    QString listedStamp;  // the version the software library lists for the download
    QString runningStamp; // its own build stamp
};

// verifyFile, and the signed build is this program's, for this system, the listed version, and
// newer than the running build.
Check verifyUpgrade(const QString &path, const QByteArray &publicKey, const Expected &expected);

// The public key this program was built to trust (TK_UPDATE_PUBLIC_KEY); empty when none was set.
QByteArray trustedPublicKey();

} // namespace BuildSignature
