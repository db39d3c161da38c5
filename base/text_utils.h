#pragma once

#include <QString>

// Removes the characters up to and including the blank (codes 0 to 32) from both ends, as the
// plant's users expect of codes typed or read from files.
inline QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}
