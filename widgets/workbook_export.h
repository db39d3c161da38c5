#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class TUsageRowSource;
struct TUsageLayout;

// Saves rows as a workbook where the user chooses, then opens it with the desktop's program (or, with
// none for .xlsx, tells the user where the workbook is). The
// save dialog (titled dialogTitle) proposes namePattern with "%s" replaced by moment as
// "yyyyMMdd_HHmmss"; the workbook carries moment in A2. Answers false when the user cancelled and
// nothing was written. A failure to write throws (EAppError) and leaves an existing file alone.
// progress(written, total) is called as WriteUsageWorkbook calls it.
bool SaveWorkbookAs(const QString &dialogTitle, const QString &namePattern, const QDateTime &moment,
                    const TUsageLayout &layout, TUsageRowSource &rows,
                    const std::function<void(int, int)> &progress = {});
