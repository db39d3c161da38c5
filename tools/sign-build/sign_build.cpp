// Signs published builds. Keys are files of hex digits; the secret one is created readable by its
// owner only and never overwritten, so a slip cannot destroy a plant's key.
//
//   sign_build keygen PUBLIC_FILE SECRET_FILE        make a key pair
//   sign_build sign SECRET_FILE PROGRAM [STAMP [SYSTEM]]
//                                                    append (or renew) the signature of PROGRAM
//   sign_build verify PUBLIC_FILE PROGRAM            check PROGRAM as an installation would
//
// The signature names the program, the system and the build stamp it was built with. STAMP and
// SYSTEM default to those of this build of sign_build, which is built with the program; a stamp
// that is not of the form "yyyy-MM-dd hh:mm:ss" is refused.
//
// Exit codes: 0 done, 1 refused or failed (reason on standard error), 2 wrong usage.

#include "distribution/build_signature.h"

#include "base/app_error.h"
#include "base/build_identity.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << message << '\n';
    return 1;
}

// Creates `path` with the given permissions (on Windows, as the file's access list); refuses an
// existing file.
void writeNewKeyFile(const QString &path, const QByteArray &key, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions))
        throw EAppError(QStringLiteral("无法新建密钥文件 %1（已存在或不可写）").arg(path));
    const QByteArray text = key.toHex() + '\n';
    // The mask of the process may have taken rights away at creation: the file gets exactly these.
    const bool ok = file.setPermissions(permissions) && file.write(text) == text.size() && file.flush();
    file.close();
    if (!ok || file.error() != QFileDevice::NoError) {
        file.remove();
        throw EAppError(QStringLiteral("无法写入密钥文件 %1").arg(path));
    }
}

QByteArray readKeyFile(const QString &path, int size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EAppError(QStringLiteral("无法读取密钥文件 %1：%2").arg(path, file.errorString()));
    const QByteArray text = file.readAll().trimmed();
    const QByteArray key = QByteArray::fromHex(text);
    if (key.size() != size || text.size() != size * 2)
        throw EAppError(QStringLiteral("密钥文件 %1 无效：应为 %2 个十六进制数字").arg(path).arg(size * 2));
    return key;
}

void printManifest(const BuildSignature::Manifest &m)
{
    QTextStream(stdout) << "program: " << m.program << "\nsystem: " << m.system << "\nstamp: " << m.stamp
                        << "\nlength: " << m.length << "\nkey: " << m.keyId.toHex() << '\n';
}

void usage()
{
    QTextStream(stderr) << "usage: sign_build keygen PUBLIC_FILE SECRET_FILE\n"
                           "       sign_build sign SECRET_FILE PROGRAM [STAMP [SYSTEM]]\n"
                           "       sign_build verify PUBLIC_FILE PROGRAM\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    const bool signing = command == QLatin1String("sign");
    if (args.size() < 3 || args.size() > (signing ? 5 : 3)) {
        usage();
        return 2;
    }
    try {
        if (command == QLatin1String("keygen")) {
            const auto keys = BuildSignature::generateKeyPair();
            writeNewKeyFile(args[1], keys.publicKey,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                QFileDevice::ReadOther);
            try {
                writeNewKeyFile(args[2], keys.secretKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            } catch (const EAppError &) {
                QFile::remove(args[1]);
                throw;
            }
            QTextStream(stdout) << "public key (TK_UPDATE_PUBLIC_KEY): " << keys.publicKey.toHex() << '\n';
            return 0;
        }
        if (signing) {
            BuildSignature::Manifest build = BuildSignature::manifestOf(args.value(3, BuildIdentity::buildStamp()));
            if (args.size() > 4)
                build.system = args[4];
            BuildSignature::signFile(args[2], readKeyFile(args[1], BuildSignature::kSecretKeySize), build);
            QTextStream(stdout) << "signed for " << build.program << ", " << build.system << ", " << build.stamp
                                << '\n';
            return 0;
        }
        if (command == QLatin1String("verify")) {
            const auto check =
                BuildSignature::verifyFile(args[2], readKeyFile(args[1], BuildSignature::kPublicKeySize));
            if (!check.ok)
                return fail(check.reason);
            printManifest(check.manifest);
            QTextStream(stdout) << "OK\n";
            return 0;
        }
        QTextStream(stderr) << "unknown command: " << command << '\n';
        return 2;
    } catch (const EAppError &error) {
        return fail(error.message());
    }
}
