/*
 * Refuses an over-long text outright as Invalid, never Intermediate, by counting surrogate pairs
 * once.
 */
#include "widgets/max_chars_validator.h"

void TMaxCharsValidator::setMaxChars(int maxChars)
{
    if (maxChars == m_maxChars)
        return;
    m_maxChars = maxChars;
    emit changed();
}

QValidator::State TMaxCharsValidator::validate(QString &input, int &) const
{
    return m_maxChars <= 0 || charCount(input) <= m_maxChars ? Acceptable : Invalid;
}

qsizetype TMaxCharsValidator::charCount(const QString &text)
{
    qsizetype n = text.size();
    // A letter plus one emoji has size 3 and counts 2; a lone surrogate still counts as one.
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate())
            --n;
    return n;
}
