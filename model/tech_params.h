#pragma once

#include <QString>

// The five parameters of the update request as texts, in the request's order: as sent, or as a
// sheet holds them (a missing key reads as the empty text, as the record reads it).
struct TTechParams
{
    QString p29;
    QString p320;
    QString p299;
    QString p321;
    QString p319;

    bool operator==(const TTechParams &) const = default;
};
