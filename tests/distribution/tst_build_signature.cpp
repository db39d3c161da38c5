// Build signatures: every kind of bad build is refused with its reason, a good one passes, and
// the sign_build tool makes keys, signs and verifies the same way. Keys are made at run time.

#include "distribution/build_signature.h"
#include "base/app_error.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace BuildSignature;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A stand-in program file: 2.5 chunks of the signer's stream, so chunk seams are covered.
QByteArray programBytes()
{
    QByteArray bytes(5 * 512 * 1024 + 77, '\0');
    QRandomGenerator random(13);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

struct Tool
{
    int exitCode = -1;
    QString out;
    QString err;
};

Tool runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(SIGN_BUILD_BIN), arguments);
    Tool tool;
    if (!process.waitForFinished(60000))
        return tool;
    tool.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    tool.out = QString::fromUtf8(process.readAllStandardOutput());
    tool.err = QString::fromUtf8(process.readAllStandardError());
    return tool;
}

} // namespace

class TestBuildSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goodBuildPasses();
    void badBuildsAreRefused_data();
    void badBuildsAreRefused();
    void signingAgainReplacesTheSignature();
    void emptyFileIsNotSigned();
    void trustedKeyIsTheConfiguredOne();
    void toolRoundTrip();

private:
    QTemporaryDir m_dir;
    KeyPair m_keys;
    KeyPair m_otherKeys;
    QByteArray m_program;
    QByteArray m_signed;        // m_program signed with m_keys
    QByteArray m_signedByOther; // m_program signed with m_otherKeys
};

void TestBuildSignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_keys = generateKeyPair();
    m_otherKeys = generateKeyPair();
    QCOMPARE(m_keys.publicKey.size(), kPublicKeySize);
    QCOMPARE(m_keys.secretKey.size(), kSecretKeySize);
    QVERIFY(m_keys.publicKey != m_otherKeys.publicKey);

    m_program = programBytes();
    const QString path = m_dir.filePath("program");
    writeAll(path, m_program);
    signFile(path, m_keys.secretKey);
    m_signed = readAll(path);
    writeAll(path, m_program);
    signFile(path, m_otherKeys.secretKey);
    m_signedByOther = readAll(path);
    QCOMPARE(m_signed.size(), m_program.size() + kTrailerSize);
    QVERIFY(m_signed.startsWith(m_program)); // the program itself is untouched
}

void TestBuildSignature::goodBuildPasses()
{
    const QString path = m_dir.filePath("good");
    writeAll(path, m_signed);
    const Check check = verifyFile(path, m_keys.publicKey);
    QVERIFY2(check.ok, qPrintable(check.reason));
    QVERIFY(check.reason.isEmpty());
    QVERIFY(verifyFile(path, m_otherKeys.publicKey).reason.contains("不是用本厂的密钥"));
}

void TestBuildSignature::badBuildsAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<QString>("reason");

    const QByteArray key = m_keys.publicKey;
    const qsizetype end = m_program.size(); // first byte of the trailer
    const QString changed = "已被改动";
    const QString unsigned_ = "没有签名";
    const QString incomplete = "不完整";
    const QString otherKey = "不是用本厂的密钥";

    QTest::newRow("empty file") << QByteArray() << key << "是空的";
    QTest::newRow("unsigned") << m_program << key << unsigned_;
    QTest::newRow("too short for a trailer") << QByteArray("MZ") << key << unsigned_;
    QTest::newRow("truncated, trailer lost") << m_signed.left(end - 4096) << key << unsigned_;
    QTest::newRow("truncated inside the trailer") << m_signed.left(m_signed.size() - 1) << key << unsigned_;
    QTest::newRow("a piece missing in the middle")
        << (m_signed.left(1 << 20) + m_signed.mid((1 << 20) + 1000)) << key << incomplete;
    QTest::newRow("bytes added before the trailer")
        << (m_program + QByteArray(10, 'x') + m_signed.mid(end)) << key << incomplete;
    QTest::newRow("flipped: first byte") << flipped(m_signed, 0) << key << changed;
    QTest::newRow("flipped: at a chunk seam") << flipped(m_signed, 1 << 20) << key << changed;
    QTest::newRow("flipped: last program byte") << flipped(m_signed, end - 1) << key << changed;
    QTest::newRow("flipped: trailer magic") << flipped(m_signed, end + 3) << key << unsigned_;
    QTest::newRow("flipped: signed length") << flipped(m_signed, end + 8) << key << incomplete;
    QTest::newRow("flipped: key id") << flipped(m_signed, end + 17) << key << otherKey;
    QTest::newRow("flipped: signature start") << flipped(m_signed, end + 24) << key << changed;
    QTest::newRow("flipped: signature end") << flipped(m_signed, m_signed.size() - 1) << key << changed;
    QTest::newRow("signed with another key") << m_signedByOther << key << otherKey;
    // Another key's signature claiming our key id: the signature itself must fail.
    QTest::newRow("another key under our key id")
        << (m_signedByOther.left(end + 16) + m_signed.mid(end + 16, 8) + m_signedByOther.mid(end + 24)) << key
        << changed;
    QTest::newRow("no trusted key configured") << m_signed << QByteArray() << "没有配置升级公钥";
    QTest::newRow("malformed trusted key") << m_signed << key.left(31) << "公钥无效";
}

void TestBuildSignature::badBuildsAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, publicKey);
    QFETCH(QString, reason);

    const QString path = m_dir.filePath("bad");
    writeAll(path, bytes);
    const Check check = verifyFile(path, publicKey);
    QVERIFY(!check.ok);
    QVERIFY2(check.reason.contains(reason), qPrintable(check.reason));
    QCOMPARE(readAll(path), bytes); // checking never alters the file
}

void TestBuildSignature::signingAgainReplacesTheSignature()
{
    const QString path = m_dir.filePath("resigned");
    writeAll(path, m_signed);
    signFile(path, m_otherKeys.secretKey);
    QCOMPARE(readAll(path), m_signedByOther);
    QVERIFY(verifyFile(path, m_otherKeys.publicKey).ok);
    QVERIFY(!verifyFile(path, m_keys.publicKey).ok);
}

void TestBuildSignature::emptyFileIsNotSigned()
{
    const QString path = m_dir.filePath("empty");
    writeAll(path, {});
    QVERIFY_THROWS_EXCEPTION(EAppError, signFile(path, m_keys.secretKey));
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY_THROWS_EXCEPTION(EAppError, signFile(m_dir.filePath("missing"), m_keys.secretKey));
    QVERIFY_THROWS_EXCEPTION(EAppError, signFile(path, m_keys.secretKey.left(10)));
}

void TestBuildSignature::trustedKeyIsTheConfiguredOne()
{
    const QByteArray configured = QByteArray::fromHex(TK_UPDATE_PUBLIC_KEY_OF_BUILD);
    QCOMPARE(trustedPublicKey(), configured);
    if (configured.isEmpty()) {
        const QString path = m_dir.filePath("trusted");
        writeAll(path, m_signed);
        QVERIFY(!verifyFile(path, trustedPublicKey()).ok);
    }
}

void TestBuildSignature::toolRoundTrip()
{
    const QString pub = m_dir.filePath("plant 钥匙.pub");
    const QString secret = m_dir.filePath("plant 钥匙.secret");
    const QString program = m_dir.filePath("筒芯 管家");
    writeAll(program, m_program);

    Tool keygen = runTool({"keygen", pub, secret});
    QCOMPARE(keygen.exitCode, 0);
    struct stat info
    {
    };
    QCOMPARE(stat(QFile::encodeName(secret).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    const QByteArray publicHex = readAll(pub).trimmed();
    QCOMPARE(publicHex.size(), 2 * kPublicKeySize);
    QVERIFY(keygen.out.contains(QString::fromLatin1(publicHex)));

    // An existing key pair is never overwritten.
    const QByteArray secretBefore = readAll(secret);
    QCOMPARE(runTool({"keygen", pub, secret}).exitCode, 1);
    QCOMPARE(readAll(secret), secretBefore);
    QCOMPARE(readAll(pub).trimmed(), publicHex);

    QCOMPARE(runTool({"verify", pub, program}).exitCode, 1);
    QCOMPARE(runTool({"sign", secret, program}).exitCode, 0);
    const Tool verify = runTool({"verify", pub, program});
    QCOMPARE(verify.exitCode, 0);
    QVERIFY(verifyFile(program, QByteArray::fromHex(publicHex)).ok);

    writeAll(program, flipped(readAll(program), 100));
    const Tool tampered = runTool({"verify", pub, program});
    QCOMPARE(tampered.exitCode, 1);
    QVERIFY2(tampered.err.contains("已被改动"), qPrintable(tampered.err));

    QCOMPARE(runTool({"sign", pub, program}).exitCode, 1); // a public key cannot sign
    QCOMPARE(runTool({"sign", secret}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestBuildSignature)
#include "tst_build_signature.moc"
