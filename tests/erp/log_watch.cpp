/*
 * Writes a numbered mark line to the application log and later returns the lines that follow it.
 * lines() takes them from the logger's content, fileLines() from the file on disk; both cut at the
 * mark with linesAfter() and can be filtered with containing().
 */
#include "tests/erp/log_watch.h"

#include "log/app_logger.h"

#include <QAtomicInteger>
#include <QFile>

LogWatch::LogWatch()
{
    static QAtomicInteger<int> counter;
    m_mark = QStringLiteral("tk-test log mark %1.").arg(counter.fetchAndAddRelaxed(1));
    AppLogger().Info(m_mark);
}

namespace {

QStringList linesAfter(const QString &content, const QString &mark)
{
    // The numbers start at 0 in each process, so a log kept from an earlier run can hold the same
    // mark; the last one is this watch's.
    const qsizetype at = content.lastIndexOf(mark);
    if (at < 0)
        return {};
    const qsizetype start = content.indexOf(QStringLiteral("\r\n"), at);
    if (start < 0)
        return {};
    return content.mid(start + 2).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QStringList containing(const QStringList &lines, const QString &text)
{
    QStringList out;
    for (const QString &line : lines)
        if (line.contains(text))
            out << line;
    return out;
}

} // namespace

QStringList LogWatch::lines() const { return linesAfter(AppLogger().content(), m_mark); }

QStringList LogWatch::fileLines() const
{
    QFile file(AppLogger().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return linesAfter(QString::fromUtf8(file.readAll()), m_mark);
}

QStringList LogWatch::fileLinesWith(const QString &text) const { return containing(fileLines(), text); }

QStringList LogWatch::linesWith(const QString &text) const { return containing(lines(), text); }
