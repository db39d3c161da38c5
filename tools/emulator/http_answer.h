#pragma once

#include <QByteArray>

// One HTTP answer of the emulator; delayMs holds it back without blocking other requests.
struct HttpAnswer
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    int delayMs = 0;
    bool cut = false; // the connection is closed without an answer
};
