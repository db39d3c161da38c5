#include "distribution/build_signature.h"

#include "base/app_error.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace BuildSignature {

namespace {

constexpr char kMagic[8] = {'T', 'K', 'B', 'U', 'I', 'L', 'D', '1'};
constexpr int kKeyIdSize = 8;
constexpr qint64 kChunk = 1 << 20;

struct Trailer
{
    quint64 signedLength = 0;
    QByteArray keyId;
    QByteArray signature;
};

void initSodium()
{
    if (sodium_init() < 0)
        throw EAppError(QStringLiteral("签名库 libsodium 无法初始化"));
}

QByteArray keyIdOf(const QByteArray &publicKey)
{
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char *>(publicKey.constData()),
                       size_t(publicKey.size()), nullptr, 0);
    return QByteArray(reinterpret_cast<const char *>(hash.data()), kKeyIdSize);
}

QByteArray encode(const Trailer &trailer)
{
    QByteArray bytes(kMagic, sizeof kMagic);
    char length[8];
    qToLittleEndian<quint64>(trailer.signedLength, length);
    bytes.append(length, sizeof length);
    bytes.append(trailer.keyId);
    bytes.append(trailer.signature);
    return bytes;
}

// The trailer at the end of `file`, if its last bytes start with the magic.
std::optional<Trailer> readTrailer(QFile &file)
{
    if (file.size() < kTrailerSize || !file.seek(file.size() - kTrailerSize))
        return std::nullopt;
    const QByteArray bytes = file.read(kTrailerSize);
    if (bytes.size() != kTrailerSize || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Trailer trailer;
    trailer.signedLength = qFromLittleEndian<quint64>(bytes.constData() + 8);
    trailer.keyId = bytes.mid(16, kKeyIdSize);
    trailer.signature = bytes.mid(16 + kKeyIdSize, crypto_sign_BYTES);
    return trailer;
}

// Feeds the first `length` bytes of `file` to the signature state (and to `copy` if given).
bool stream(QFile &file, qint64 length, crypto_sign_state &state, QSaveFile *copy = nullptr)
{
    if (!file.seek(0))
        return false;
    QByteArray buffer;
    for (qint64 done = 0; done < length;) {
        buffer = file.read(std::min(kChunk, length - done));
        if (buffer.isEmpty())
            return false;
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()), quint64(buffer.size()));
        if (copy && copy->write(buffer) != buffer.size())
            return false;
        done += buffer.size();
    }
    return true;
}

Check refuse(const QString &reason) { return {false, reason}; }

} // namespace

KeyPair generateKeyPair()
{
    initSodium();
    KeyPair keys{QByteArray(kPublicKeySize, '\0'), QByteArray(kSecretKeySize, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char *>(keys.secretKey.data()));
    return keys;
}

void signFile(const QString &path, const QByteArray &secretKey)
{
    initSodium();
    if (secretKey.size() != kSecretKeySize)
        throw EAppError(QStringLiteral("私钥无效：应为 %1 字节").arg(kSecretKeySize));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EAppError(QStringLiteral("无法读取要签名的文件 %1：%2").arg(path, file.errorString()));
    qint64 length = file.size();
    if (const auto old = readTrailer(file); old && old->signedLength == quint64(length - kTrailerSize))
        length -= kTrailerSize;
    if (length == 0)
        throw EAppError(QStringLiteral("要签名的文件是空的：%1").arg(path));

    // The public half sits in the second half of an Ed25519 secret key.
    const QByteArray publicKey = secretKey.right(kPublicKeySize);
    QSaveFile signedFile(path);
    if (!signedFile.open(QIODevice::WriteOnly))
        throw EAppError(QStringLiteral("无法写入 %1：%2").arg(path, signedFile.errorString()));
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!stream(file, length, state, &signedFile))
        throw EAppError(QStringLiteral("签名时读写 %1 失败").arg(path));

    Trailer trailer{quint64(length), keyIdOf(publicKey), QByteArray(crypto_sign_BYTES, '\0')};
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char *>(trailer.signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
    const QByteArray bytes = encode(trailer);
    if (signedFile.write(bytes) != bytes.size() || !signedFile.commit())
        throw EAppError(QStringLiteral("无法写入 %1：%2").arg(path, signedFile.errorString()));
}

Check verifyFile(const QString &path, const QByteArray &publicKey)
{
    initSodium();
    if (publicKey.isEmpty())
        return refuse(QStringLiteral("本程序构建时没有配置升级公钥，无法确认新版本的来源，不能升级"));
    if (publicKey.size() != kPublicKeySize)
        return refuse(QStringLiteral("本程序配置的升级公钥无效"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("无法读取下载的文件：%1").arg(file.errorString()));
    if (file.size() == 0)
        return refuse(QStringLiteral("下载的文件是空的"));
    const auto trailer = readTrailer(file);
    if (!trailer)
        return refuse(QStringLiteral("下载的文件没有签名（未签名或下载不完整）"));
    const qint64 length = file.size() - kTrailerSize;
    if (trailer->signedLength != quint64(length))
        return refuse(QStringLiteral("下载的文件不完整：签名记录的长度为 %1 字节，实际收到 %2 字节")
                          .arg(trailer->signedLength)
                          .arg(length));
    if (trailer->keyId != keyIdOf(publicKey))
        return refuse(QStringLiteral("下载的文件不是用本厂的密钥签名的"));
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!stream(file, length, state))
        return refuse(QStringLiteral("无法读取下载的文件：%1").arg(file.errorString()));
    const auto *signature = reinterpret_cast<const unsigned char *>(trailer->signature.constData());
    if (crypto_sign_final_verify(&state, signature, reinterpret_cast<const unsigned char *>(publicKey.constData())) !=
        0)
        return refuse(QStringLiteral("下载的文件已被改动，签名不符"));
    return {true, {}};
}

QByteArray trustedPublicKey() { return QByteArray::fromHex(QByteArrayLiteral(TK_UPDATE_PUBLIC_KEY)); }

} // namespace BuildSignature
