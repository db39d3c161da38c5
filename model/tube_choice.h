#pragma once

#include <QString>

class TCyTechInfo;

// The tubes the user picked on the page: the S-twist and Z-twist colour and their catalogue
// weights. A covering that takes no part keeps the no-tube colour "/" and weight 0.
struct TTubeChoice
{
    QString sColor = QStringLiteral("/");
    QString zColor = QStringLiteral("/");
    int sWeight = 0;
    int zWeight = 0;

    // The colour and weight for a covering of that twist: the S or Z pick, else no tube.
    QString colorForTwist(const QString &twist) const;
    int weightForTwist(const QString &twist) const;
};

// An empty colour or "/" means no tube: it needs no catalogue entry and has no weight.
bool isNoTube(const QString &color);

// The text of a colour edit without the blanks and control characters at either end.
QString trimColorText(const QString &text);

// Stores the choice in the sheet: on a double-covered sheet both coverings get the one tube (the
// S pick); otherwise each covering gets the tube of its own twist.
void applyTubeChoice(TCyTechInfo &info, const TTubeChoice &choice);
