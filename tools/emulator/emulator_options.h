#pragma once

#include "tools/emulator/fault_mode.h"
#include "tools/emulator/tech_param_store.h"

#include <QHostAddress>
#include <QStringList>

// Command line of erp_emulator.
struct EmulatorOptions
{
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 0;
    TechParamStore::Connection database;
    FaultMode fault;

    // Throws EAppError with a usage text on a bad command line.
    static EmulatorOptions parse(const QStringList &arguments);
};
