/*
 * Rewrites SQL text in one pass from left to right, and each turn of the loop consumes a whole
 * quoted part, a whole comment, one parameter or one plain character. A colon inside quotes or a
 * comment therefore never reaches the parameter branch. Text and names grow together, so each
 * placeholder put in has its name at the same position in the list.
 */
#include "database/sql_params.h"

namespace {
bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
} // namespace

TPositionalSql toPositionalSql(const QString &sql)
{
    TPositionalSql out;
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // Copy the quoted part; a doubled quote or a backslash escape stays inside it.
            out.text += c;
            ++i;
            while (i < n) {
                const QChar d = sql.at(i);
                out.text += d;
                ++i;
                // In 'a\'b' the escaped quote is copied with its backslash and does not end the
                // string. Backticks are left out because a backslash is an ordinary character in a
                // quoted identifier.
                if (d == QLatin1Char('\\') && c != QLatin1Char('`') && i < n) {
                    out.text += sql.at(i);
                    ++i;
                } else if (d == c) {
                    if (i < n && sql.at(i) == c) {
                        out.text += c;
                        ++i;
                    } else {
                        break;
                    }
                }
            }
        } else if (c == QLatin1Char('-') && i + 2 < n && sql.at(i + 1) == QLatin1Char('-') && sql.at(i + 2).isSpace()) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            // A comment without a line end runs to the end of the text.
            const qsizetype stop = end < 0 ? n : end;
            out.text += sql.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('#')) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? n : end;
            out.text += sql.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out.text += sql.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char(':') && i + 1 < n && isNameStart(sql.at(i + 1)) &&
                   (i == 0 || sql.at(i - 1) != QLatin1Char(':'))) {
            // "12:30" and "a::b" do not get here and are copied as they are. For ":id2)" the name
            // is "id2" and the scan goes on at the bracket.
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql.at(j)))
                ++j;
            out.names << sql.mid(i + 1, j - i - 1);
            out.text += QLatin1Char('?');
            i = j;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}
