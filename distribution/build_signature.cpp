/*
 * Signs program files by appending a trailer and checks that trailer before an upgrade. signFile
 * measures the program bytes, streams them through libsodium's multi-part signature while copying
 * them, then adds the encoded manifest. verifyFile finds the trailer from the file's end and feeds
 * the same bytes in the same order. verifyUpgrade builds on verifyFile and compares the signed
 * manifest with what the installation expects. Signing throws EAppError on failure, while a file
 * that does not pass a check comes back as a Check with a reason.
 */
#include "distribution/build_signature.h"

#include "base/app_error.h"
#include "base/build_identity.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <sodium.h>

namespace BuildSignature {

namespace {

constexpr char kMagic[8] = {'T', 'K', 'B', 'U', 'I', 'L', 'D', '2'};
// The first format signed the file's bytes only; such a build cannot say what it is for.
constexpr char kOldMagic[8] = {'T', 'K', 'B', 'U', 'I', 'L', 'D', '1'};
// The first format put its magic at the start of these 88 bytes and the 8-byte program length
// right after it; unsignedLength relies on both offsets.
constexpr qint64 kOldTrailerSize = 88;
constexpr int kKeyIdSize = 8;
constexpr int kSignatureSize = crypto_sign_BYTES;
constexpr qint64 kChunk = 1 << 20;
// The order is part of the signed format: encodeManifest and decodeManifest both pair these names
// with values by index, so a change here must be made in both.
const char *const kFields[] = {"program", "system", "stamp", "length", "key"};

// Ties the literal sizes in the header to libsodium's signature size: 64 + 4 + 8 = 76 bytes.
static_assert(kFooterSize == kSignatureSize + 4 + 8);

void initSodium()
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and repeated calls are fine.
    if (sodium_init() < 0)
        throw EAppError(QStringLiteral("签名库 libsodium 无法初始化"));
}

QByteArray keyIdOf(const QByteArray &publicKey)
{
    // The id is the first 8 bytes of the key's hash. It only selects the right message for a
    // foreign key; the signature itself is checked with the full key.
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char *>(publicKey.constData()),
                       static_cast<size_t>(publicKey.size()), nullptr, 0);
    return QByteArray(reinterpret_cast<const char *>(hash.data()), kKeyIdSize);
}

QByteArray encodeManifest(const Manifest &m)
{
    // Same order as kFields. The key id becomes 16 lower-case hex digits, the only spelling
    // decodeManifest accepts.
    const QByteArray values[] = {m.program.toUtf8(), m.system.toUtf8(), m.stamp.toUtf8(), QByteArray::number(m.length),
                                 m.keyId.toHex()};
    QByteArray text;
    for (size_t i = 0; i < std::size(kFields); ++i)
        text += QByteArray(kFields[i]) + '=' + values[i] + '\n';
    return text;
}

// The manifest as signed: exactly the five lines in their order, nothing else.
std::optional<Manifest> decodeManifest(const QByteArray &text)
{
    // The final newline is required and then cut off, because split would otherwise yield an empty
    // sixth element and the line count would not match.
    if (!text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.size() != qsizetype(std::size(kFields)))
        return std::nullopt;
    QByteArray values[std::size(kFields)];
    for (size_t i = 0; i < std::size(kFields); ++i) {
        const QByteArray prefix = QByteArray(kFields[i]) + '=';
        if (!lines[qsizetype(i)].startsWith(prefix))
            return std::nullopt;
        // Only the leading "name=" is removed, so a value may itself contain an equals sign.
        values[i] = lines[qsizetype(i)].mid(prefix.size());
    }
    Manifest m;
    m.program = QString::fromUtf8(values[0]);
    m.system = QString::fromUtf8(values[1]);
    m.stamp = QString::fromUtf8(values[2]);
    bool ok = false;
    m.length = values[3].toULongLong(&ok);
    // The number must read back exactly as it was written: "007" parses as 7 but is refused, so
    // each length has one spelling.
    if (!ok || values[3] != QByteArray::number(m.length))
        return std::nullopt;
    m.keyId = QByteArray::fromHex(values[4]);
    // fromHex skips characters that are not hex digits, so encoding the id again and comparing
    // catches stray characters and upper-case digits.
    if (m.keyId.size() != kKeyIdSize || m.keyId.toHex() != values[4])
        return std::nullopt;
    return m;
}

struct Trailer
{
    qint64 size = 0; // of the whole trailer
    Manifest manifest;
    // Kept as read from the file, because the signature covers these exact bytes.
    QByteArray manifestBytes;
    QByteArray signature;
};

// Damaged means the current magic is there but the sizes or the manifest do not fit. Present means
// the trailer could be decoded; its signature has not been checked yet.
enum class TrailerState { None, Old, Damaged, Present };

// The trailer at the end of `file`, read from its fixed end backwards.
TrailerState readTrailer(QFile &file, Trailer &trailer)
{
    const qint64 size = file.size();
    if (size < 8 || !file.seek(size - 8))
        return TrailerState::None;
    const QByteArray magic = file.read(8);
    if (magic.size() != 8 || std::memcmp(magic.constData(), kMagic, 8) != 0) {
        // The first format began its fixed-size trailer with its magic.
        if (size >= kOldTrailerSize && file.seek(size - kOldTrailerSize) && file.read(8) == QByteArray(kOldMagic, 8))
            return TrailerState::Old;
        return TrailerState::None;
    }
    if (size < kFooterSize || !file.seek(size - kFooterSize))
        return TrailerState::Damaged;
    const QByteArray footer = file.read(kFooterSize);
    if (footer.size() != kFooterSize)
        return TrailerState::Damaged;
    // The manifest size follows the 64 signature bytes in the footer.
    const quint32 manifestSize = qFromLittleEndian<quint32>(footer.constData() + kSignatureSize);
    // The size comes from the file, so it is bounded before anything is read with it: 1 to 4096
    // bytes, and no more than the file can hold. The sum is taken in 64 bits.
    if (manifestSize == 0 || manifestSize > quint32(kMaxManifestSize) || size < qint64(manifestSize) + kFooterSize)
        return TrailerState::Damaged;
    // A manifest of 150 bytes gives a trailer of 150 + 76 = 226 bytes.
    trailer.size = qint64(manifestSize) + kFooterSize;
    if (!file.seek(size - trailer.size))
        return TrailerState::Damaged;
    trailer.manifestBytes = file.read(manifestSize);
    const auto manifest = decodeManifest(trailer.manifestBytes);
    if (qint64(trailer.manifestBytes.size()) != qint64(manifestSize) || !manifest)
        return TrailerState::Damaged;
    trailer.manifest = *manifest;
    trailer.signature = footer.left(kSignatureSize);
    return TrailerState::Present;
}

// The length of the program bytes of `file` without an earlier signature of either format.
qint64 unsignedLength(QFile &file)
{
    const qint64 size = file.size();
    Trailer trailer;
    switch (readTrailer(file, trailer)) {
    case TrailerState::Present:
        // The trailer is cut off only when its recorded length matches its position: in a file of
        // 1226 bytes with a 226-byte trailer it must say 1000. Otherwise the tail counts as
        // program bytes.
        if (trailer.manifest.length == quint64(size - trailer.size))
            return size - trailer.size;
        break;
    case TrailerState::Old:
        // Skips the 8 magic bytes to reach the old length field and applies the same test: a file
        // of 1088 bytes must record 1000.
        if (size >= kOldTrailerSize && file.seek(size - kOldTrailerSize + 8)) {
            const QByteArray length = file.read(8);
            if (length.size() == 8 && qFromLittleEndian<quint64>(length.constData()) == quint64(size - kOldTrailerSize))
                return size - kOldTrailerSize;
        }
        break;
    case TrailerState::None:
    case TrailerState::Damaged: break;
    }
    return size;
}

void update(crypto_sign_state &state, const QByteArray &bytes)
{
    crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()));
}

// Feeds the first `length` bytes of `file` to the signature state (and to `copy` if given).
bool stream(QFile &file, qint64 length, crypto_sign_state &state, QSaveFile *copy = nullptr)
{
    // Reading the trailer has moved the file position, so streaming has to start over from the
    // first byte.
    if (!file.seek(0))
        return false;
    QByteArray buffer;
    for (qint64 done = 0; done < length;) {
        buffer = file.read(std::min(kChunk, length - done));
        // An empty read before `length` is reached means an error or a file that became shorter;
        // without this return the loop would never end.
        if (buffer.isEmpty())
            return false;
        update(state, buffer);
        if (copy && copy->write(buffer) != buffer.size())
            return false;
        done += buffer.size();
    }
    return true;
}

bool isManifestValue(const QString &value)
{
    // A line break inside a value would add a line to the manifest, and decodeManifest would then
    // refuse the signed file.
    return !value.isEmpty() && !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'));
}

Check refuse(const QString &reason) { return {false, reason, {}}; }

} // namespace

KeyPair generateKeyPair()
{
    initSodium();
    // libsodium writes through raw pointers, so both arrays must have their full size beforehand.
    KeyPair keys{QByteArray(kPublicKeySize, '\0'), QByteArray(kSecretKeySize, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char *>(keys.secretKey.data()));
    return keys;
}

Manifest manifestOf(const QString &stamp)
{
    // length and keyId stay unset here; signFile fills them in from the file and the key.
    Manifest m;
    m.program = BuildIdentity::appTitle();
    m.system = BuildIdentity::buildSystem();
    m.stamp = stamp;
    return m;
}

void signFile(const QString &path, const QByteArray &secretKey, const Manifest &build)
{
    initSodium();
    if (secretKey.size() != kSecretKeySize)
        throw EAppError(QStringLiteral("私钥无效：应为 %1 字节").arg(kSecretKeySize));
    if (!BuildIdentity::isBuildStamp(build.stamp))
        throw EAppError(QStringLiteral("版本“%1”无效：应为“yyyy-MM-dd hh:mm:ss”形式的 19 个字符").arg(build.stamp));
    if (!isManifestValue(build.program) || !isManifestValue(build.system))
        throw EAppError(QStringLiteral("签名的程序名称和系统不能为空，也不能含换行"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EAppError(QStringLiteral("无法读取要签名的文件 %1：%2").arg(path, file.errorString()));
    // Leaves out an earlier trailer, so signing a file again replaces its signature instead of
    // stacking a second one.
    const qint64 length = unsignedLength(file);
    if (length == 0)
        throw EAppError(QStringLiteral("要签名的文件是空的：%1").arg(path));

    // A copy, so whatever length and key id the caller passed are overwritten. Both must be set
    // before encoding, since the manifest is signed too.
    Manifest manifest = build;
    manifest.length = quint64(length);
    // The public half sits in the second half of an Ed25519 secret key.
    manifest.keyId = keyIdOf(secretKey.right(kPublicKeySize));
    const QByteArray manifestBytes = encodeManifest(manifest);
    if (manifestBytes.size() > kMaxManifestSize)
        throw EAppError(QStringLiteral("签名的程序名称或系统太长"));

    // Signed in place, keeping the file's mode (an executable stays one).
    QSaveFile signedFile(path);
    // QSaveFile writes to a temporary file, so the original stays as it was if any step before
    // commit throws.
    if (!signedFile.open(QIODevice::WriteOnly))
        throw EAppError(QStringLiteral("无法写入 %1：%2").arg(path, signedFile.errorString()));
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!stream(file, length, state, &signedFile))
        throw EAppError(QStringLiteral("签名时读写 %1 失败").arg(path));
    // Program bytes first, then the manifest: verifyFile must feed them in this same order or no
    // signature would match.
    update(state, manifestBytes);
    QByteArray signature(kSignatureSize, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
    char manifestSize[4];
    // The byte order is fixed whatever the machine: 150 is stored as 96 00 00 00 in hex.
    qToLittleEndian<quint32>(quint32(manifestBytes.size()), manifestSize);
    const QByteArray trailer = manifestBytes + signature + QByteArray(manifestSize, 4) + QByteArray(kMagic, 8);
    // Windows does not replace a file that is still open.
    file.close();
    if (signedFile.write(trailer) != trailer.size() || !signedFile.commit())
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
    Trailer trailer;
    // The checks that need only the file's tail come before the whole file is streamed, and each
    // gives its own reason.
    switch (readTrailer(file, trailer)) {
    case TrailerState::None: return refuse(QStringLiteral("下载的文件没有签名（未签名或下载不完整）"));
    case TrailerState::Old:
        return refuse(QStringLiteral("下载的文件使用旧的签名格式，不能确认它是为哪个程序、哪个系统、哪个版本构建的"));
    case TrailerState::Damaged: return refuse(QStringLiteral("下载的文件的签名记录已损坏"));
    case TrailerState::Present: break;
    }
    const qint64 length = file.size() - trailer.size;
    // With 1000 bytes recorded and 990 in front of the trailer, the file is reported as incomplete
    // rather than as altered.
    if (trailer.manifest.length != quint64(length))
        return refuse(QStringLiteral("下载的文件不完整：签名记录的长度为 %1 字节，实际收到 %2 字节")
                          .arg(trailer.manifest.length)
                          .arg(length));
    if (trailer.manifest.keyId != keyIdOf(publicKey))
        return refuse(QStringLiteral("下载的文件不是用本厂的密钥签名的"));
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!stream(file, length, state))
        return refuse(QStringLiteral("无法读取下载的文件：%1").arg(file.errorString()));
    // The bytes as read are hashed, not a manifest encoded again from the decoded fields.
    update(state, trailer.manifestBytes);
    const auto *signature = reinterpret_cast<const unsigned char *>(trailer.signature.constData());
    if (crypto_sign_final_verify(&state, signature, reinterpret_cast<const unsigned char *>(publicKey.constData())) !=
        0)
        return refuse(QStringLiteral("下载的文件已被改动，签名不符"));
    // The manifest is handed out only here, after the signature has matched.
    return {true, {}, trailer.manifest};
}

Check verifyUpgrade(const QString &path, const QByteArray &publicKey, const Expected &expected)
{
    // The signature comes first, because the manifest's claims mean nothing until it has been
    // verified.
    Check check = verifyFile(path, publicKey);
    if (!check.ok)
        return check;
    const Manifest &m = check.manifest;
    if (m.program != expected.program)
        return refuse(QStringLiteral("下载的文件是另一个程序（%1）的版本，不是%2的").arg(m.program, expected.program));
    if (m.system != expected.system)
        return refuse(
            QStringLiteral("下载的文件是为另一个系统（%1）构建的，本程序运行在 %2 上").arg(m.system, expected.system));
    if (m.stamp != expected.listedStamp)
        return refuse(
            QStringLiteral("下载的文件的版本（%1）与软件库登记的版本（%2）不符").arg(m.stamp, expected.listedStamp));
    // Text order is time order for well-formed stamps only.
    if (!BuildIdentity::isBuildStamp(m.stamp) || QString::compare(m.stamp, expected.runningStamp) <= 0)
        return refuse(
            QStringLiteral("下载的文件的版本（%1）不比本程序的版本（%2）新").arg(m.stamp, expected.runningStamp));
    return check;
}

// The macro holds the key as hex, so 64 digits decode to the 32 bytes verifyFile requires.
QByteArray trustedPublicKey() { return QByteArray::fromHex(QByteArrayLiteral(TK_UPDATE_PUBLIC_KEY)); }

} // namespace BuildSignature
