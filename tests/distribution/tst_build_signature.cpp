// Build signatures: every kind of bad build is refused with its reason, a good one passes, an
// upgrade takes only a newer build of this program for this system under the version listed, and
// the sign_build tool makes keys, signs and verifies the same way. Keys are made at run time.

#include "distribution/build_signature.h"

#include "base/app_error.h"
#include "base/build_identity.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

using namespace BuildSignature;

namespace {

// A file that cannot be opened and an empty one both give an empty array, so a comparison with
// empty bytes cannot tell them apart.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The macros leave this helper with a plain return, so it has to be void, and a failure is
// recorded while the calling test runs on. Truncating matters because paths are reused with
// shorter contents.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A stand-in program file: 2.5 chunks of the signer's stream, so chunk seams are covered.
QByteArray programBytes()
{
    // The size is 2,621,440 + 77 bytes, so the last piece ends on no round boundary. The fixed
    // seed gives the same bytes in each run, which keeps failures repeatable.
    QByteArray bytes(5 * 512 * 1024 + 77, '\0');
    QRandomGenerator random(13);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Later than the running stamp used in the upgrade test, 2023-04-08 09:46:56, so a build with this
// stamp counts as newer there.
const QString kStamp = QStringLiteral("2023-04-09 08:00:00");

// The stamp, the system or the key line of a signed file's manifest replaced by a text of the same
// length, so that only the signature can tell.
QByteArray replacedInTrailer(QByteArray bytes, qsizetype trailerStart, const QByteArray &from, const QByteArray &to)
{
    // The search starts at the trailer, so a chance match among the random program bytes is not
    // touched. A text not found, or one of another length, gives a null array, which
    // badBuildsAreRefused reports.
    const qsizetype at = bytes.indexOf(from, trailerStart);
    if (at < 0 || from.size() != to.size())
        return {};
    return bytes.replace(at, from.size(), to);
}

// The array is taken by value, so the caller's bytes stay as they were. One changed bit is the
// smallest damage a check has to notice; the position must lie inside the array.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// The exit code stays -1 if the tool did not start, ran out of time or crashed, which no expected
// code in the tests equals.
struct Tool
{
    int exitCode = -1;
    QString out;
    QString err;
};

Tool runTool(const QStringList &arguments)
{
    QProcess process;
    // The arguments go as a list without a shell, so paths with spaces need no quoting.
    process.start(QStringLiteral(SIGN_BUILD_BIN), arguments);
    Tool tool;
    // False covers a failed start as well as the limit of 60 seconds; a process still running is
    // killed when the QProcess is destroyed.
    if (!process.waitForFinished(60000))
        return tool;
    tool.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The tool writes text: its lines end in CR LF on Windows.
    tool.out = QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    tool.err = QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return tool;
}

} // namespace

// initTestCase makes the key pairs and the two signed images once, before the data methods that
// read them. Tests treat these members as read-only and work on files in m_dir under names of
// their own, so their order does not matter.
class TestBuildSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goodBuildPasses();
    void badBuildsAreRefused_data();
    void badBuildsAreRefused();
    void upgradeTakesOnlyANewerBuildOfThisProgram_data();
    void upgradeTakesOnlyANewerBuildOfThisProgram();
    void signingAgainReplacesTheSignature();
    void badInputIsNotSigned();
    void trustedKeyIsTheConfiguredOne();
    void toolRoundTrip();

private:
    QByteArray signedBytes(const QByteArray &program, const QByteArray &secretKey, const Manifest &build);

    QTemporaryDir m_dir;
    KeyPair m_keys;
    KeyPair m_otherKeys;
    QByteArray m_program;
    QByteArray m_signed;        // m_program signed with m_keys for this program, system and kStamp
    QByteArray m_signedByOther; // the same, signed with m_otherKeys
};

// signFile changes a file in place, so the program is written first and the result read back.
// Rewriting the path also removes the trailer of the previous call. If signFile throws, the
// exception reaches the caller.
QByteArray TestBuildSignature::signedBytes(const QByteArray &program, const QByteArray &secretKey,
                                           const Manifest &build)
{
    const QString path = m_dir.filePath(QStringLiteral("signing"));
    writeAll(path, program);
    signFile(path, secretKey, build);
    return readAll(path);
}

void TestBuildSignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_keys = generateKeyPair();
    m_otherKeys = generateKeyPair();
    QCOMPARE(m_keys.publicKey.size(), kPublicKeySize);
    QCOMPARE(m_keys.secretKey.size(), kSecretKeySize);
    // With equal pairs the tests that expect a refusal for the wrong key would prove nothing.
    QVERIFY(m_keys.publicKey != m_otherKeys.publicKey);

    m_program = programBytes();
    m_signed = signedBytes(m_program, m_keys.secretKey, manifestOf(kStamp));
    m_signedByOther = signedBytes(m_program, m_otherKeys.secretKey, manifestOf(kStamp));
    QVERIFY(m_signed.startsWith(m_program)); // the program itself is untouched
    // The marker forms the last eight bytes; the damage rows count back from it.
    QVERIFY(m_signed.endsWith("TKBUILD2"));
    // The two images differ in key line and signature, both of fixed length, so one key line can
    // replace the other without moving anything.
    QCOMPARE(m_signedByOther.size(), m_signed.size());
}

void TestBuildSignature::goodBuildPasses()
{
    const QString path = m_dir.filePath(QStringLiteral("good"));
    writeAll(path, m_signed);
    const Check check = verifyFile(path, m_keys.publicKey);
    QVERIFY2(check.ok, qPrintable(check.reason));
    QVERIFY(check.reason.isEmpty());
    QCOMPARE(check.manifest.program, QStringLiteral("筒芯管家"));
    QCOMPARE(check.manifest.system, BuildIdentity::buildSystem());
    QCOMPARE(check.manifest.stamp, kStamp);
    // The recorded length is that of the program without its trailer, which is how bytes lost or
    // added are noticed.
    QCOMPARE(check.manifest.length, quint64(m_program.size()));
    // The same intact file under the other public key is refused for its key, not reported as
    // altered.
    QVERIFY(verifyFile(path, m_otherKeys.publicKey).reason.contains(QStringLiteral("不是用本厂的密钥")));
}

void TestBuildSignature::badBuildsAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<QString>("reason");

    const QByteArray key = m_keys.publicKey;
    const qsizetype end = m_program.size(); // first byte of the trailer (the manifest)
    const qsizetype size = m_signed.size();
    // The trailer is the manifest followed by the footer: the signature starts here, a 4-byte
    // manifest size stands at size - 12 and the 8-byte marker at size - 8.
    const qsizetype signatureStart = size - kFooterSize;
    const QString changed = QStringLiteral("已被改动");
    const QString unsigned_ = QStringLiteral("没有签名");
    const QString incomplete = QStringLiteral("不完整");
    const QString otherKey = QStringLiteral("不是用本厂的密钥");
    const QString damaged = QStringLiteral("签名记录已损坏");
    // The key is the manifest's fifth line, index 4; mid(4) drops "key=" and the prefix is put
    // back. If the manifest's lines change order, this index has to follow.
    const QByteArray ourKeyLine = "key=" + m_signed.mid(end).split('\n').at(4).mid(4);
    const QByteArray otherKeyLine = "key=" + m_signedByOther.mid(end).split('\n').at(4).mid(4);
    // In this format the marker opens an 88-byte trailer, 8 + 80, instead of closing it. The rest
    // is zero here, so the refusal has to come from recognising the marker.
    QByteArray oldFormat = m_program + "TKBUILD1";
    oldFormat += QByteArray(80, '\0');

    QTest::newRow("empty file") << QByteArray() << key << QStringLiteral("是空的");
    QTest::newRow("unsigned") << m_program << key << unsigned_;
    QTest::newRow("too short for a trailer") << QByteArray("MZ") << key << unsigned_;
    QTest::newRow("truncated, trailer lost") << m_signed.left(end - 4096) << key << unsigned_;
    // With one byte gone the last eight no longer form the marker, so the file counts as unsigned
    // rather than damaged.
    QTest::newRow("truncated inside the trailer") << m_signed.left(size - 1) << key << unsigned_;
    // 1000 bytes are cut out after the first 1,048,576. The trailer is intact, but its length no
    // longer matches the bytes before it, which is reported ahead of the signature.
    QTest::newRow("a piece missing in the middle")
        << (m_signed.left(1 << 20) + m_signed.mid((1 << 20) + 1000)) << key << incomplete;
    // The same length check from the other side: ten bytes too many instead of too few.
    QTest::newRow("bytes added before the trailer")
        << (m_program + QByteArray(10, 'x') + m_signed.mid(end)) << key << incomplete;
    QTest::newRow("flipped: first byte") << flipped(m_signed, 0) << key << changed;
    // Offset 1 << 20 is the first byte of the second chunk, where a mistake in joining chunks
    // would show.
    QTest::newRow("flipped: at a chunk seam") << flipped(m_signed, 1 << 20) << key << changed;
    QTest::newRow("flipped: last program byte") << flipped(m_signed, end - 1) << key << changed;
    QTest::newRow("flipped: trailer magic") << flipped(m_signed, size - 3) << key << unsigned_;
    // Byte size - 12 is the first of the manifest size, so the marker is still found but the
    // manifest is looked for in the wrong place.
    QTest::newRow("flipped: manifest size") << flipped(m_signed, size - 12) << key << damaged;
    // The explicit length 4 is needed because the literal contains zero bytes, at which QByteArray
    // would otherwise stop.
    QTest::newRow("manifest size pointing elsewhere")
        << (m_signed.left(size - 12) + QByteArray("\xff\x0f\x00\x00", 4) + "TKBUILD2") << key << damaged;
    // The name keeps its length, so the manifest is found where expected and fails only when its
    // lines are read.
    QTest::newRow("manifest: a line renamed") << replacedInTrailer(m_signed, end, "stamp=", "stamq=") << key << damaged;
    // What the signature covers besides the bytes: the build it names.
    QTest::newRow("manifest: newer stamp written in")
        << replacedInTrailer(m_signed, end, kStamp.toUtf8(), "2099-04-09 08:00:00") << key << changed;
    // The exchanged character takes three bytes in UTF-8 like the one before it, which keeps the
    // length equal as replacedInTrailer demands.
    QTest::newRow("manifest: program renamed")
        << replacedInTrailer(m_signed, end, QStringLiteral("筒芯管家").toUtf8(), QStringLiteral("筒芯管理").toUtf8())
        << key << changed;
    // Upper case alters the text but not its length, whatever system the test is built for.
    QTest::newRow("manifest: system changed")
        << replacedInTrailer(m_signed, end, "system=" + BuildIdentity::buildSystem().toUtf8(),
                             "system=" + BuildIdentity::buildSystem().toUpper().toUtf8())
        << key << changed;
    // 2621517 becomes 2621518, the same number of digits. The length is compared before the
    // signature, so the reason is an incomplete file and not a changed one.
    QTest::newRow("manifest: length changed") << replacedInTrailer(m_signed, end, "length=" + QByteArray::number(end),
                                                                   "length=" + QByteArray::number(end + 1))
                                              << key << incomplete;
    // The signature is 64 bytes long, so this row and the next touch its first and last byte.
    QTest::newRow("flipped: signature start") << flipped(m_signed, signatureStart) << key << changed;
    QTest::newRow("flipped: signature end") << flipped(m_signed, signatureStart + 63) << key << changed;
    // The key line in the manifest names the signer, which lets this case have its own reason
    // instead of looking like an altered file.
    QTest::newRow("signed with another key") << m_signedByOther << key << otherKey;
    // Another key's signature claiming our key id: the signature itself must fail.
    QTest::newRow("another key under our key id")
        << replacedInTrailer(m_signedByOther, end, otherKeyLine, ourKeyLine) << key << changed;
    QTest::newRow("old signature format, names no build") << oldFormat << key << QStringLiteral("旧的签名格式");
    // The file itself is good in this row and the next; an empty key and one of the wrong length
    // must each refuse it with a reason of their own.
    QTest::newRow("no trusted key configured") << m_signed << QByteArray() << QStringLiteral("没有配置升级公钥");
    QTest::newRow("malformed trusted key") << m_signed << key.left(31) << QStringLiteral("公钥无效");
}

void TestBuildSignature::badBuildsAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, publicKey);
    QFETCH(QString, reason);

    // Null bytes mean that a replacement found nothing. Without this check such a row would test
    // an empty file and not the damage it names.
    QVERIFY(!bytes.isNull() || QTest::currentDataTag() == QByteArray("empty file"));
    const QString path = m_dir.filePath(QStringLiteral("bad"));
    writeAll(path, bytes);
    const Check check = verifyFile(path, publicKey);
    QVERIFY(!check.ok);
    QVERIFY2(check.reason.contains(reason), qPrintable(check.reason));
    QCOMPARE(readAll(path), bytes); // checking never alters the file
}

// Rows of the installation's decision: the signed build must be this program's, for this system,
// the version the library lists, and newer than the running one.
void TestBuildSignature::upgradeTakesOnlyANewerBuildOfThisProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("signedStamp");
    QTest::addColumn<QString>("listedStamp");
    QTest::addColumn<QString>("reason"); // empty: accepted

    const QString title = QStringLiteral("筒芯管家");
    const QString own = BuildIdentity::buildSystem();
    QTest::newRow("newer build, listed as it is") << title << own << kStamp << kStamp << QStringLiteral("");
    // The running stamp is 2023-04-08 09:46:56, so the smallest step forward is already enough.
    QTest::newRow("one second newer") << title << own << QStringLiteral("2023-04-08 09:46:57")
                                      << QStringLiteral("2023-04-08 09:46:57") << QStringLiteral("");
    // The signed stamp must equal the listed one, so a high listed version cannot pass off an
    // older build as new.
    QTest::newRow("older signed build listed as newer")
        << title << own << QStringLiteral("2023-04-08 09:00:00") << QStringLiteral("2099-01-01")
        << QStringLiteral("与软件库登记的版本（2099-01-01）不符");
    // Here the signed and listed stamps agree, so the comparison with the running build has to
    // refuse it.
    QTest::newRow("older signed build listed as it is")
        << title << own << QStringLiteral("2023-04-08 09:00:00") << QStringLiteral("2023-04-08 09:00:00")
        << QStringLiteral("不比本程序的版本（2023-04-08 09:46:56）新");
    // An equal stamp is not newer, so installing the same build again is refused.
    QTest::newRow("the running build again")
        << title << own << QStringLiteral("2023-04-08 09:46:56") << QStringLiteral("2023-04-08 09:46:56")
        << QStringLiteral("不比本程序的版本");
    QTest::newRow("listed stamp differs")
        << title << own << kStamp << QStringLiteral("2023-04-10 08:00:00") << QStringLiteral("不符");
    // The other system is picked by the one the test runs on, so the row stays a mismatch on both.
    QTest::newRow("build for another system")
        << title
        << (own.startsWith(QLatin1String("linux")) ? QStringLiteral("windows-x86_64") : QStringLiteral("linux-x86_64"))
        << kStamp << kStamp << QStringLiteral("另一个系统");
    QTest::newRow("another program") << QStringLiteral("纱管管家") << own << kStamp << kStamp
                                     << QStringLiteral("另一个程序（纱管管家）");
}

void TestBuildSignature::upgradeTakesOnlyANewerBuildOfThisProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, system);
    QFETCH(QString, signedStamp);
    QFETCH(QString, listedStamp);
    QFETCH(QString, reason);

    // manifestOf supplies the stamp and defaults, then the row's program and system replace them.
    // The file is properly signed in each row, so a refusal comes from the upgrade rules and not
    // from the signature.
    Manifest build = manifestOf(signedStamp);
    build.program = program;
    build.system = system;
    const QString path = m_dir.filePath(QStringLiteral("upgrade"));
    writeAll(path, signedBytes(m_program, m_keys.secretKey, build));
    const Expected expected{QStringLiteral("筒芯管家"), BuildIdentity::buildSystem(), listedStamp,
                            QStringLiteral("2023-04-08 09:46:56")};
    const Check check = verifyUpgrade(path, m_keys.publicKey, expected);
    QCOMPARE(check.ok, reason.isEmpty());
    QVERIFY2(check.reason.contains(reason), qPrintable(check.reason));
    if (check.ok)
        QCOMPARE(check.manifest.stamp, signedStamp);
    // A bad signature stays the first reason.
    writeAll(path, flipped(readAll(path), 10));
    // This holds for the refused rows too: an altered file is reported as such before its program,
    // system or stamp is considered.
    QVERIFY(verifyUpgrade(path, m_keys.publicKey, expected).reason.contains(QStringLiteral("已被改动")));
}

void TestBuildSignature::signingAgainReplacesTheSignature()
{
    const QString path = m_dir.filePath(QStringLiteral("resigned"));
    writeAll(path, m_signed);
    signFile(path, m_otherKeys.secretKey, manifestOf(kStamp));
    // Equality to the byte shows that the earlier trailer was removed first and that signing the
    // same input with the same key gives the same result.
    QCOMPARE(readAll(path), m_signedByOther);
    QVERIFY(verifyFile(path, m_otherKeys.publicKey).ok);
    QVERIFY(!verifyFile(path, m_keys.publicKey).ok);

    // Another stamp: one trailer, naming the new stamp.
    signFile(path, m_keys.secretKey, manifestOf(QStringLiteral("2023-05-01 10:00:00")));
    const Check check = verifyFile(path, m_keys.publicKey);
    QVERIFY2(check.ok, qPrintable(check.reason));
    QCOMPARE(check.manifest.stamp, QStringLiteral("2023-05-01 10:00:00"));
    // Had the earlier trailer been signed as part of the program, the length would exceed
    // m_program's size.
    QCOMPARE(check.manifest.length, quint64(m_program.size()));

    // A build signed in the first format gets the new trailer in place of the old one.
    QByteArray oldFormat = m_program + "TKBUILD1";
    // The first format's trailer is the marker, the program's length as 8 little-endian bytes and
    // 72 further bytes, 88 in all. Those 72 are zero here, so replacing the trailer does not
    // depend on a valid old signature.
    char length[8];
    qToLittleEndian<quint64>(quint64(m_program.size()), length);
    oldFormat += QByteArray(length, 8) + QByteArray(72, '\0');
    writeAll(path, oldFormat);
    signFile(path, m_keys.secretKey, manifestOf(kStamp));
    QCOMPARE(readAll(path), m_signed);
}

void TestBuildSignature::badInputIsNotSigned()
{
    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    writeAll(empty, {});
    // The refusal is an exception, and the file stays empty instead of gaining a trailer.
    QVERIFY_THROWS_EXCEPTION(EAppError, signFile(empty, m_keys.secretKey, manifestOf(kStamp)));
    QCOMPARE(QFileInfo(empty).size(), 0);
    QVERIFY_THROWS_EXCEPTION(EAppError,
                             signFile(m_dir.filePath(QStringLiteral("missing")), m_keys.secretKey, manifestOf(kStamp)));

    const QString path = m_dir.filePath(QStringLiteral("unsigned"));
    // In turn: month and day without leading zeros, no time, nothing at all, and a line break at
    // the end, which would split a manifest line.
    for (const QString &stamp : {QStringLiteral("2023-4-9 08:00:00"), QStringLiteral("2099-01-01"), QString(),
                                 QStringLiteral("2023-04-08 09:46:56\n")}) {
        writeAll(path, m_program);
        QVERIFY_THROWS_EXCEPTION(EAppError, signFile(path, m_keys.secretKey, manifestOf(stamp)));
        QCOMPARE(readAll(path), m_program);
    }
    Manifest twoLines = manifestOf(kStamp);
    // The manifest is made of lines, so a line break inside a value would smuggle in a second
    // stamp line. It has to be refused before anything is written.
    twoLines.system = QStringLiteral("linux\nstamp=2099-01-01 00:00:00");
    QVERIFY_THROWS_EXCEPTION(EAppError, signFile(path, m_keys.secretKey, twoLines));
    QVERIFY_THROWS_EXCEPTION(EAppError, signFile(path, m_keys.secretKey.left(10), manifestOf(kStamp)));
    // One comparison covers both refusals above, as neither may have touched the file.
    QCOMPARE(readAll(path), m_program);
}

void TestBuildSignature::trustedKeyIsTheConfiguredOne()
{
    // The build passes the public key as hex text, and it may be empty.
    const QByteArray configured = QByteArray::fromHex(TK_UPDATE_PUBLIC_KEY_OF_BUILD);
    QCOMPARE(trustedPublicKey(), configured);
    // Without a configured key even a properly signed file must be refused, so an unset key does
    // not switch the check off.
    if (configured.isEmpty()) {
        const QString path = m_dir.filePath(QStringLiteral("trusted"));
        writeAll(path, m_signed);
        QVERIFY(!verifyFile(path, trustedPublicKey()).ok);
    }
}

void TestBuildSignature::toolRoundTrip()
{
    // Spaces and non-ASCII characters in the names check that paths survive the command line and
    // the tool's file access.
    const QString pub = m_dir.filePath(QStringLiteral("plant 钥匙.pub"));
    const QString secret = m_dir.filePath(QStringLiteral("plant 钥匙.secret"));
    const QString program = m_dir.filePath(QStringLiteral("筒芯 管家"));
    writeAll(program, m_program);

    Tool keygen = runTool({QStringLiteral("keygen"), pub, secret});
    QCOMPARE(keygen.exitCode, 0);
#if defined(Q_OS_UNIX)
    struct stat info
    {
    };
    QCOMPARE(stat(QFile::encodeName(secret).constData(), &info), 0);
    // The mask drops the file type bits; 0600 lets the owner alone read and write the secret key.
    QCOMPARE(info.st_mode & 0777, 0600u);
#endif
    QVERIFY(QFileInfo::exists(secret));
    const QByteArray publicHex = readAll(pub).trimmed();
    // The file holds the key as hex, two characters a byte; trimming removes the line end.
    QCOMPARE(publicHex.size(), 2 * kPublicKeySize);
    QVERIFY(keygen.out.contains(QString::fromLatin1(publicHex)));

    // An existing key pair is never overwritten.
    const QByteArray secretBefore = readAll(secret);
    QCOMPARE(runTool({QStringLiteral("keygen"), pub, secret}).exitCode, 1);
    QCOMPARE(readAll(secret), secretBefore);
    QCOMPARE(readAll(pub).trimmed(), publicHex);

    // By default the stamp and system of the build the tool belongs to.
    QCOMPARE(runTool({QStringLiteral("verify"), pub, program}).exitCode, 1);
    // The verify before this fails because the program carries no trailer yet, which shows that
    // the later success comes from signing.
    QCOMPARE(runTool({QStringLiteral("sign"), secret, program}).exitCode, 0);
    Tool verify = runTool({QStringLiteral("verify"), pub, program});
    QCOMPARE(verify.exitCode, 0);
    QVERIFY2(verify.out.contains(QStringLiteral("stamp: ") + BuildIdentity::buildStamp()), qPrintable(verify.out));
    QVERIFY2(verify.out.contains(QStringLiteral("system: ") + BuildIdentity::buildSystem()), qPrintable(verify.out));
    // The library accepts what the tool signed, so both share one format.
    QVERIFY(verifyFile(program, QByteArray::fromHex(publicHex)).ok);

    // A stamp and system given: a cross-built Windows program.
    QCOMPARE(runTool({QStringLiteral("sign"), secret, program, QStringLiteral("2023-05-06 07:08:09"),
                      QStringLiteral("windows-x86_64")})
                 .exitCode,
             0);
    verify = runTool({QStringLiteral("verify"), pub, program});
    QCOMPARE(verify.exitCode, 0);
    // The line end in the expected text makes sure that nothing follows the value; runTool has
    // already turned CR LF into LF.
    QVERIFY2(verify.out.contains(QStringLiteral("stamp: 2023-05-06 07:08:09\n")), qPrintable(verify.out));
    QVERIFY2(verify.out.contains(QStringLiteral("system: windows-x86_64\n")), qPrintable(verify.out));
    // The second signing replaced the first trailer, so the length is still the bare program's.
    QCOMPARE(verifyFile(program, QByteArray::fromHex(publicHex)).manifest.length, quint64(m_program.size()));

    // A stamp not of the build setting's form is refused, the file left as it was.
    const QByteArray before = readAll(program);
    const Tool badStamp = runTool({QStringLiteral("sign"), secret, program, QStringLiteral("2023-5-6 07:08:09")});
    QCOMPARE(badStamp.exitCode, 1);
    QVERIFY2(badStamp.err.contains(QStringLiteral("yyyy-MM-dd hh:mm:ss")), qPrintable(badStamp.err));
    QCOMPARE(readAll(program), before);

    // Byte 100 lies in the program, ahead of the trailer, so the reason must be altered content;
    // the tool gives it on the error stream.
    writeAll(program, flipped(readAll(program), 100));
    const Tool tampered = runTool({QStringLiteral("verify"), pub, program});
    QCOMPARE(tampered.exitCode, 1);
    QVERIFY2(tampered.err.contains(QStringLiteral("已被改动")), qPrintable(tampered.err));

    QCOMPARE(runTool({QStringLiteral("sign"), pub, program}).exitCode, 1); // a public key cannot sign
    // A wrong number of arguments ends with 2, apart from the 1 of a refused operation, so a
    // calling script can tell them apart.
    QCOMPARE(runTool({QStringLiteral("sign"), secret}).exitCode, 2);
    QCOMPARE(runTool({QStringLiteral("verify"), pub, program, QStringLiteral("2023-05-06 07:08:09")}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestBuildSignature)
#include "tst_build_signature.moc"
