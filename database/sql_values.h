#pragma once

#include <QVariant>

// Value comparison shared by the data set's reading and writing: NULL equals only NULL.
inline bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    return a == b;
}
