/*
 * Pushes an application-wide override cursor on construction and pops it on destruction.
 */
#include "shell/wait_cursor.h"

#include <QApplication>
#include <QCursor>

TWaitCursor::TWaitCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }
