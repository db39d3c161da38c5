// erp_emulator: the ERP server's process-sheet update endpoint, for tests and demos.
#include "tools/emulator/emulator_options.h"
#include "tools/emulator/erp_endpoint.h"
#include "tools/emulator/mini_http_server.h"
#include "tools/emulator/tech_param_store.h"

#include "base/app_error.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Prints one line per request, at the moment the answer is made: with a delay it appears before
// the client gets anything.
void logRequest(const QByteArray &method, const QByteArray &target, const HttpAnswer &answer)
{
    // The cut counts bytes, so a long body may end inside a UTF-8 character; replacing newlines
    // keeps the entry on one line.
    QByteArray body = answer.body.left(200);
    body.replace('\n', ' ');
    const QByteArray delay =
        answer.delayMs > 0 ? " (after " + QByteArray::number(answer.delayMs) + " ms)" : QByteArray();
    std::fprintf(stderr, "erp_emulator: %s %s -> %d %s%s\n", method.constData(), target.constData(), answer.status,
                 body.constData(), delay.constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("erp_emulator"));
    try {
        const EmulatorOptions options = EmulatorOptions::parse(QCoreApplication::arguments());

        // Store, endpoint and server are built in this order because each later one refers to the
        // one before; they are destroyed in reverse, so the handler's reference to endpoint
        // outlives the server.
        TechParamStore store(options.database);
        store.open();

        ErpEndpoint endpoint(store, options.fault);
        MiniHttpServer server([&endpoint](const QByteArray &method, const QByteArray &target) {
            const HttpAnswer answer = endpoint.handle(method, target);
            logRequest(method, target, answer);
            return answer;
        });
        // The database is already open here, so a client that can connect never meets a store that
        // was not opened.
        if (!server.listen(options.listenAddress, options.port))
            throw EAppError(QStringLiteral("cannot listen on %1:%2: %3")
                                .arg(options.listenAddress.toString())
                                .arg(options.port)
                                .arg(server.errorString()));

        // The port comes from the server, not the options: when port 0 is asked for, the system
        // picks one and this line tells which.
        std::printf("erp_emulator: listening on %s:%u\n", qPrintable(options.listenAddress.toString()),
                    unsigned(server.serverPort()));
        // Standard output into a pipe is buffered in blocks; without the flush a process waiting
        // for this line would not see it while the event loop runs.
        std::fflush(stdout);
        std::fprintf(stderr, "erp_emulator: fault mode %s, database %s:%d/%s\n", qPrintable(options.fault.name()),
                     qPrintable(options.database.host), options.database.port, qPrintable(options.database.database));
        std::fflush(stderr);
        return app.exec();
    } catch (const EAppError &e) {
        std::fprintf(stderr, "erp_emulator: %s\n", e.what());
        return 1;
    }
}
