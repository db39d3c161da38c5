#pragma once

#include "tools/emulator/fault_mode.h"
#include "tools/emulator/http_answer.h"

#include <QByteArray>

class TechParamStore;

// The ERP server's HTTP side as the program uses it: "/crontab/updatetechparam" applies the
// tube parameters to a process sheet; "/_emulator/last-request" lets a test read back exactly
// what the program sent.
class ErpEndpoint
{
public:
    ErpEndpoint(TechParamStore &store, FaultMode fault);

    HttpAnswer handle(const QByteArray &method, const QByteArray &target);

    // Raw query string of the last update request; empty before the first one.
    const QByteArray &lastQuery() const { return m_lastQuery; }

private:
    HttpAnswer updateTechParam(const QByteArray &rawQuery);
    // The ERP's own answer, then shaped by the fault mode.
    HttpAnswer shapeAnswer(bool ok, const QString &error) const;

    TechParamStore &m_store;
    FaultMode m_fault;
    QByteArray m_lastQuery;
};
