#include "widgets/workbook_export.h"

#include "widgets/dialogs.h"
#include "model/usage_workbook.h"

bool SaveWorkbookAs(const QString &dialogTitle, const QString &namePattern, const QDateTime &moment,
                    const TUsageLayout &layout, TUsageRowSource &rows, const std::function<void(int, int)> &progress)
{
    QString proposed = namePattern;
    proposed.replace(QStringLiteral("%s"), moment.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString path = Dialogs().saveFileName(dialogTitle, proposed, QStringLiteral("电子表格文件(*.xlsx)|*.xlsx"),
                                                QStringLiteral("xlsx"));
    if (path.isEmpty())
        return false;
    WriteUsageWorkbook(path, layout, moment, rows, progress);
    // The workbook is saved; an associated program that fails to start leaves nothing to undo.
    Dialogs().openFile(path);
    return true;
}
