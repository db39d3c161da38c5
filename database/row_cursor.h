#pragma once

// Where a data set stands among its rows: the current row (-1 for none) and whether the last move
// ran into the first or past the last row. It only moves; whoever owns it tells the bound controls.
class TRowCursor
{
public:
    int row() const { return m_row; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    // On the first of rowCount rows (none when there is none), as after opening.
    void first(int rowCount);
    void last(int rowCount);
    // A step that cannot be made only sets eof (bof).
    void next(int rowCount);
    void prior();
    // On an existing row, neither at the beginning nor at the end.
    void moveTo(int row);
    // After the current row was deleted: the row that took its place, else the last one.
    void rowRemoved(int rowCount);
    // The row changes without a move (a row inserted or found again); eof and bof stay.
    void setRow(int row) { m_row = row; }
    // No rows at all (closed).
    void clear();

private:
    int m_row = -1;
    bool m_bof = true;
    bool m_eof = true;
};
