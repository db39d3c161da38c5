#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// The texts of one column in row order, their characters one after the other in one UTF-16 pool and
// each row with its start and length: a text costs its characters and eight bytes, not a QString of
// its own. A null QString is kept apart from an empty text. A changed or removed text stays in the
// pool unused until more than half of the pool is unused; the pool is then written anew.
class TTextPool
{
public:
    qsizetype size() const { return m_lengths.size(); }
    void reserve(qsizetype rows, qsizetype units);
    // Gives back what reserving or growing left over, unless that would cost a copy for little.
    void squeeze();

    // Whether a text of this length still fits (starts are kept in 32 bits).
    bool fits(qsizetype length) const;
    // The text in place, valid until the pool changes: a null view for a null QString.
    QStringView text(qsizetype row) const
    {
        const qint32 length = m_lengths.at(row);
        if (length <= 0)
            return length < 0 ? QStringView() : QStringView(u"", 0);
        return QStringView(m_pool.constData() + m_starts.at(row), length);
    }
    QString string(qsizetype row) const;

    void append(const QString &text);
    void insert(qsizetype row, const QString &text);
    void set(qsizetype row, const QString &text);
    void remove(qsizetype row);

    // Units of text in the pool, and those of them no row refers to any more.
    qsizetype units() const { return m_pool.size(); }
    qsizetype unusedUnits() const { return m_unused; }

private:
    // Places a text at the end of the pool; answers its start and sets its length (-1: null QString).
    quint32 store(const QString &text, qint32 &length);
    void compact();

    QString m_pool;
    QList<quint32> m_starts;
    QList<qint32> m_lengths;
    qsizetype m_unused = 0;
};
