#include "widgets/workbook_export.h"

#include "widgets/dialogs.h"

#include "model/usage_workbook.h"

#include <QDir>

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
    // The workbook is saved; an associated program that fails to start leaves nothing to undo. Without
    // a program for .xlsx nothing would appear: the user is told where the workbook is.
    if (!Dialogs().openFile(path))
        Dialogs().message(
            QStringLiteral("工作簿已保存到 %1\n但没有找到能打开 .xlsx 文件的程序，请用电子表格程序打开它。")
                .arg(QDir::toNativeSeparators(path)),
            {}, TDialogs::Icon::Information);
    return true;
}
