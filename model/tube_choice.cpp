/*
 * Spreads the S and Z picks over a sheet's two coverings, by twist text unless the sheet is
 * double-covered.
 */
#include "model/tube_choice.h"

#include "model/cy_tech_info.h"

#include "base/text_utils.h"

QString TTubeChoice::colorForTwist(const QString &twist) const
{
    // The match is exact, so "s" or an empty twist ends at "/".
    if (twist == u"S")
        return sColor;
    if (twist == u"Z")
        return zColor;
    return QStringLiteral("/");
}

int TTubeChoice::weightForTwist(const QString &twist) const
{
    if (twist == u"S")
        return sWeight;
    if (twist == u"Z")
        return zWeight;
    return 0;
}

bool isNoTube(const QString &color) { return color.isEmpty() || color == u"/"; }

QString trimColorText(const QString &text)
{
    // Only blanks and control characters: a full-width blank is part of what the user typed.
    return trimBlanks(text);
}

void applyTubeChoice(TCyTechInfo &info, const TTubeChoice &choice)
{
    // The Z pick is not used here, and returning keeps the twist-based lines below from
    // overwriting the S tube.
    if (info.is_double_covered) {
        info.SetTubeColor1(choice.sColor);
        info.SetTubeColor2(choice.sColor);
        info.named_tube_weight1 = choice.sWeight;
        info.named_tube_weight2 = choice.sWeight;
        return;
    }
    // With twist1 and twist2 both "Z", both coverings get zColor and zWeight.
    info.SetTubeColor1(choice.colorForTwist(info.twist1));
    info.named_tube_weight1 = choice.weightForTwist(info.twist1);
    info.SetTubeColor2(choice.colorForTwist(info.twist2));
    info.named_tube_weight2 = choice.weightForTwist(info.twist2);
}
