#pragma once

#include <QString>
#include <QStringList>

// The lines the application log received since the watch was made. The log keeps only its newest
// part, so the start is found by a unique mark line rather than by a position.
class LogWatch
{
public:
    LogWatch();

    // Lines written after the mark, in order.
    QStringList lines() const;
    // Lines after the mark that contain text.
    QStringList linesWith(const QString &text) const;
    int count(const QString &text) const { return int(linesWith(text).size()); }
    // The same lines as the log file on disk holds them (what an administrator reads).
    QStringList fileLines() const;
    QStringList fileLinesWith(const QString &text) const;

private:
    QString m_mark;
};
