/*
 * Checks GateAccepts(host, address) one table row at a time: gateAccepts_data() supplies a host
 * text, an address text and the expected answer, and gateAccepts() compares them. Together the
 * rows pin one rule: a host is accepted when its text begins with the address, character for
 * character and with case counting.
 */
#include "erp/dm.h"

#include <QTest>

// The network-location gate's address comparison: a pure text rule.
class TestGate : public QObject
{
    Q_OBJECT

private slots:
    void gateAccepts_data();
    void gateAccepts();
};

void TestGate::gateAccepts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("address and port") << "192.168.1.5:51234"
                                      << "192.168.1.5" << true;
    QTest::newRow("prefix of the network") << "192.168.1.5:51234"
                                           << "192.168.1." << true;
    QTest::newRow("longer digits") << "192.168.1.57:51234"
                                   << "192.168.1.5" << true;
    QTest::newRow("first character differs") << "292.168.1.5:51234"
                                             << "192.168.1.5" << false;
    QTest::newRow("middle character differs") << "192.168.2.5:51234"
                                              << "192.168.1.5" << false;
    QTest::newRow("last character differs") << "192.168.1.6:51234"
                                            << "192.168.1.5" << false;
    // The empty text is the beginning of any text, so an empty address accepts the host whatever
    // it is, the empty host of the next row included.
    QTest::newRow("empty address") << "10.0.0.1:1"
                                   << "" << true;
    QTest::newRow("empty address, empty host") << ""
                                               << "" << true;
    QTest::newRow("empty host") << ""
                                << "192.168.1.5" << false;
    // The host ends inside the address: the comparison must neither read past the host's end nor
    // take the shorter text for a match.
    QTest::newRow("host shorter than address") << "192.168"
                                               << "192.168.1.5" << false;
    QTest::newRow("host name") << "erp-client.plant:4000"
                               << "erp-client" << true;
    QTest::newRow("host name, other case") << "ERP-client.plant:4000"
                                           << "erp-client" << false;
    QTest::newRow("local host") << "localhost"
                                << "127.0.0.1" << false;
}

void TestGate::gateAccepts()
{
    QFETCH(QString, host);
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QCOMPARE(GateAccepts(host, address), accepted);
}

QTEST_GUILESS_MAIN(TestGate)
#include "tst_gate.moc"
