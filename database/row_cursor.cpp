/*
 * Moves a row index and its two end flags; no row count is kept, so callers pass the current one
 * wherever the upper bound matters.
 */
#include "database/row_cursor.h"

#include <QtGlobal>

void TRowCursor::first(int rowCount)
{
    m_row = rowCount > 0 ? 0 : -1;
    m_bof = true;
    m_eof = rowCount <= 0;
}

void TRowCursor::last(int rowCount)
{
    m_row = rowCount - 1;
    m_eof = true;
    m_bof = rowCount <= 0;
}

void TRowCursor::next(int rowCount)
{
    if (m_row + 1 < rowCount) {
        ++m_row;
        m_bof = m_eof = false;
    } else {
        // The row stays on the last one and bof is untouched: after first() on a single row, both
        // flags are set.
        m_eof = true;
    }
}

void TRowCursor::prior()
{
    if (m_row > 0) {
        --m_row;
        m_bof = m_eof = false;
    } else {
        m_bof = true;
    }
}

void TRowCursor::moveTo(int row)
{
    m_row = row;
    m_bof = m_eof = false;
}

void TRowCursor::rowRemoved(int rowCount)
{
    // rowCount is the count after the deletion: removing row 4 of 5 passes 4 and lands on row 3.
    m_row = rowCount > 0 ? qMin(m_row, rowCount - 1) : -1;
    m_bof = m_eof = rowCount <= 0;
}

void TRowCursor::clear()
{
    m_row = -1;
    m_bof = m_eof = true;
}
