/*
 * Turns the emulator's command line into one EmulatorOptions value, or throws EAppError with a
 * text for the user. QCommandLineParser splits the arguments and fills in defaults; parse then
 * checks the listening address, both ports and the fault mode. The database host, user and name
 * are passed on as typed. Checks run in order and the first failure ends the parse, so a caller
 * gets either a complete set of options or none.
 */
#include "tools/emulator/emulator_options.h"

#include "base/app_error.h"

#include <QCommandLineParser>

namespace {

// toInt clears ok for text that is not a number or overflows an int, and the range check catches
// the rest: "70000" converts but is refused. With allowZero the lowest port is 0, so "0" passes
// for --port and fails for --db-port.
int portNumber(const QCommandLineParser &parser, const QString &name, bool allowZero)
{
    bool ok = false;
    const int port = parser.value(name).toInt(&ok);
    if (!ok || port < (allowZero ? 0 : 1) || port > 65535)
        throw EAppError(QStringLiteral("--%1 needs a port number, got \"%2\"").arg(name, parser.value(name)));
    return port;
}

} // namespace

EmulatorOptions EmulatorOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stands in for the ERP server's HTTP endpoint in tests."));
    // An option with a fourth string has a default, which value() returns when the option is not
    // given. A new option read through portNumber needs one, or leaving it out would throw.
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Port to listen on (default 8082, the ERP's own; 0: any free port)."),
         QStringLiteral("N"), QStringLiteral("8082")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on."), QStringLiteral("ADDR"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("db-host"), QStringLiteral("ERP database host (an address)."), QStringLiteral("HOST"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("db-port"), QStringLiteral("ERP database port."), QStringLiteral("P"), QStringLiteral("3306")},
        {QStringLiteral("db-user"), QStringLiteral("ERP database user."), QStringLiteral("USER"),
         QStringLiteral("root")},
        {QStringLiteral("db-password"),
         QStringLiteral("ERP database password (default: environment ERP_PASSWORD, else the ERP's usual one)."),
         QStringLiteral("PW")},
        {QStringLiteral("db-name"), QStringLiteral("ERP database name."), QStringLiteral("NAME"),
         QStringLiteral("newcrm")},
        {QStringLiteral("fault"),
         QStringLiteral("Misbehave: delay:MS, http500, http502, http502-applied (apply, then 502), http404, "
                        "cut-applied (apply, then close without an answer), hold (apply, then no answer), "
                        "notjson, encoded, status-Y, status-true or fail-tech:ID (refuse the sheet ID)."),
         QStringLiteral("MODE")},
    });
    parser.addHelpOption();
    // parse() reports a bad command line through its result, where process() would print and exit
    // by itself, so the error can reach the caller as an exception.
    if (!parser.parse(arguments))
        throw EAppError(parser.errorText() + QLatin1Char('\n') + parser.helpText());
    // Asked before the values are checked, so --help still prints when, say, --port is wrong.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0); // prints and exits
    if (!parser.positionalArguments().isEmpty())
        throw EAppError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));

    EmulatorOptions options;
    // portNumber has already limited the value to 65535, so the narrowing to quint16 loses
    // nothing.
    options.port = quint16(portNumber(parser, QStringLiteral("port"), true));
    if (!options.listenAddress.setAddress(parser.value(QStringLiteral("listen"))))
        throw EAppError(QStringLiteral("--listen needs an IP address"));
    options.database.host = parser.value(QStringLiteral("db-host"));
    options.database.port = portNumber(parser, QStringLiteral("db-port"), false);
    options.database.user = parser.value(QStringLiteral("db-user"));
    // The password may come from the environment so that it need not appear in a process list.
    if (parser.isSet(QStringLiteral("db-password")))
        options.database.password = parser.value(QStringLiteral("db-password"));
    else if (qEnvironmentVariableIsSet("ERP_PASSWORD"))
        options.database.password = qEnvironmentVariable("ERP_PASSWORD");
    else
        options.database.password = QStringLiteral("58`58`5`");
    options.database.database = parser.value(QStringLiteral("db-name"));

    // Without --fault the text is empty, which FaultMode::parse reads as the mode None; nullopt
    // comes back for an unknown mode or a bad number after its prefix.
    const std::optional<FaultMode> fault = FaultMode::parse(parser.value(QStringLiteral("fault")));
    if (!fault)
        throw EAppError(QStringLiteral("unknown --fault mode \"%1\"").arg(parser.value(QStringLiteral("fault"))));
    options.fault = *fault;
    return options;
}
