/*
 * Rewrites text for the log one UTF-16 unit at a time; both public functions share one escaper,
 * where a null quote turns quote and backslash escaping off.
 */
#include "base/log_text.h"

namespace {

// Appends text to out with its control and format characters as escapes; with a quote, that quote
// and the backslash are escaped too.
void appendEscaped(QString &out, const QString &text, QChar quote)
{
    out.reserve(out.size() + text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is copied whole, because each half alone has category Other_Surrogate and
        // would be escaped below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (!quote.isNull() && (c == quote || c == u'\\')) {
            out += u'\\';
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
}

} // namespace

QString escapedForLog(const QString &text)
{
    QString out;
    appendEscaped(out, text, QChar());
    return out;
}

// With the default quote, a"b becomes "a\"b".
QString quotedForLog(const QString &text, QChar quote)
{
    QString out(quote);
    appendEscaped(out, text, quote);
    return out + quote;
}
