#pragma once

#include <QChar>
#include <QString>

// Texts from outside (statements, values, server messages, batch numbers, file names) as the log
// writes them: whatever they hold, a log line stays one line, and no text can plant a line of its
// own or hide part of a line behind bidirectional overrides.

// Line breaks and tabs as \r \n \t; other control and format characters (bidirectional overrides
// included), U+2028, U+2029 and stray surrogates as \uXXXX. Everything else, backslashes and quotes
// included, stays as it is, so a text without such characters is unchanged.
QString escapedForLog(const QString &text);

// The text between two `quote` characters, escaped as above, and the quote and the backslash behind
// a backslash, so that the quoted text reads back unambiguously.
QString quotedForLog(const QString &text, QChar quote = u'"');
