// Test helper: starts as the program would and reports on stdout what happened.
//   "first"                 this process is the first instance
//   "second"                the parameters went to the first instance; exit code 0
//   "not-responding"        the first instance did not take them in time; exit code 1
//   "handover <json array>" (first only) a hand-over delivered at an idle tick
//   "error <text>"          start failed; exit code 2
// A hand-over holding "quit-probe" ends the first instance with exit code 0.

#include "shell/idle_timer.h"
#include "shell/single_instance.h"

#include "base/app_error.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <memory>

namespace {

void say(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<TSingleInstance> owner;
    try {
        owner = std::make_unique<TSingleInstance>(TSingleInstance::currentExecutableFileName());
        switch (owner->start()) {
        case TSingleInstance::StartResult::First: break;
        case TSingleInstance::StartResult::HandedOver: say(QStringLiteral("second")); return 0;
        case TSingleInstance::StartResult::NotResponding: say(QStringLiteral("not-responding")); return 1;
        }
    } catch (const EAppError &e) {
        say(QStringLiteral("error ") + e.message());
        return 2;
    }
    say(QStringLiteral("first"));
    TSingleInstance &instance = *owner;

    QObject::connect(&instance, &TSingleInstance::OnServerReceivedParams, &instance, [](const QStringList &params) {
        const QByteArray json = QJsonDocument(QJsonArray::fromStringList(params)).toJson(QJsonDocument::Compact);
        say(QStringLiteral("handover ") + QString::fromUtf8(json));
        if (params.contains(QStringLiteral("quit-probe")))
            QCoreApplication::quit();
    });
    TIdleTimer idle;
    idle.setInterval(100);
    idle.setAutoEnabled(true);
    QObject::connect(&idle, &TIdleTimer::timeout, &instance, &TSingleInstance::deliverPendingHandovers);
    return app.exec();
}
