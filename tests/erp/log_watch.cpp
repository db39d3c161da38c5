#include "tests/erp/log_watch.h"

#include "log/app_logger.h"

#include <QAtomicInteger>

LogWatch::LogWatch()
{
    static QAtomicInteger<int> counter;
    m_mark = QStringLiteral("tk-test log mark %1.").arg(counter.fetchAndAddRelaxed(1));
    AppLogger().Info(m_mark);
}

QStringList LogWatch::lines() const
{
    const QString content = AppLogger().content();
    const qsizetype at = content.lastIndexOf(m_mark);
    if (at < 0)
        return {};
    const qsizetype start = content.indexOf(QStringLiteral("\r\n"), at);
    if (start < 0)
        return {};
    return content.mid(start + 2).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QStringList LogWatch::linesWith(const QString &text) const
{
    QStringList out;
    for (const QString &line : lines())
        if (line.contains(text))
            out << line;
    return out;
}
