// The build's identity: what counts as a build stamp (text order must be time order), the stamp of
// this build, and the system a signature names.

#include "base/build_identity.h"

#include <QSysInfo>
#include <QTest>

// The rows of stampFormat_data go one by one through stampFormat to isBuildStamp. thisBuild then
// puts the build's own stamp through the same function, so its result means no more than those
// rows prove.
class TestBuildIdentity : public QObject
{
    Q_OBJECT

private slots:
    void stampFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the form of the setting") << "2023-04-08 09:46:56" << true;
        QTest::newRow("leap day") << "2024-02-29 23:59:59" << true;
        // The shape is right but the day does not exist: a check of digits and separators alone
        // would let it through.
        QTest::newRow("no leap day") << "2023-02-29 12:00:00" << false;
        // Without leading zeros text order breaks: "2023-4-9" sorts after "2023-10-01", because
        // '4' is greater than '1'.
        QTest::newRow("missing leading zeros") << "2023-4-9 08:00:00" << false;
        QTest::newRow("missing leading zeros, padded to 19") << "2023-4-9  08:00:00" << false;
        QTest::newRow("date only") << "2023-04-09" << false;
        QTest::newRow("far future marker") << "2099-01-01" << false;
        QTest::newRow("hour 24") << "2023-04-08 24:00:00" << false;
        QTest::newRow("T separator") << "2023-04-08T09:46:56" << false;
        QTest::newRow("slashes") << "2023/04/08 09:46:56" << false;
        QTest::newRow("trailing blank") << "2023-04-08 09:46:56 " << false;
        // QChar::isDigit() accepts these digits too, so the check must ask for ASCII ones.
        QTest::newRow("full-width digits") << QStringLiteral("２０２３-04-08 09:46:56") << false;
        QTest::newRow("empty") << "" << false;
    }
    void stampFormat()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(BuildIdentity::isBuildStamp(text), valid);
    }

    void thisBuild()
    {
        QVERIFY2(BuildIdentity::isBuildStamp(BuildIdentity::buildStamp()), qPrintable(BuildIdentity::buildStamp()));
#if defined(Q_OS_WIN)
        const QString os = QStringLiteral("windows-");
#else
        const QString os = QStringLiteral("linux-");
#endif
        // On Linux with a 64-bit Intel build of Qt this is "linux-x86_64".
        QCOMPARE(BuildIdentity::buildSystem(), os + QSysInfo::buildCpuArchitecture());
    }
};

QTEST_GUILESS_MAIN(TestBuildIdentity)
#include "tst_build_identity.moc"
