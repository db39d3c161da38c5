#pragma once

#include <QByteArray>
#include <QString>

// Signatures of published builds. A program file is signed by appending a trailer:
//
//   magic "TKBUILD1" (8 bytes) | signed length (8 bytes, little endian) | key id (8) | signature (64)
//
// The signature is Ed25519 (libsodium, pre-hashed so files are streamed) over the bytes before the
// trailer; the signed length makes a file with a missing piece detectable as incomplete, and the
// key id (the start of the public key's hash) tells "another key" apart from "changed bytes".
// A signed program still runs: executables ignore bytes after their last section.
namespace BuildSignature {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSecretKeySize = 64;
inline constexpr int kTrailerSize = 88;

struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair generateKeyPair();

// Signs the file in place (replacing an earlier trailer). Throws EAppError with the reason.
void signFile(const QString &path, const QByteArray &secretKey);

// The outcome of a check: `reason` says in Chinese why a build is refused.
struct Check
{
    bool ok = false;
    QString reason;
};

// The file is complete and signed with `publicKey`. An empty key refuses every file.
Check verifyFile(const QString &path, const QByteArray &publicKey);

// The public key this program was built to trust (TK_UPDATE_PUBLIC_KEY); empty when none was set.
QByteArray trustedPublicKey();

} // namespace BuildSignature
