#pragma once

#include <Qt>

// Shows a busy cursor for the whole application while it lives (also when an error unwinds).
class TWaitCursor
{
public:
    explicit TWaitCursor(Qt::CursorShape shape = Qt::WaitCursor);
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};
