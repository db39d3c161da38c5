#include "catalogue/tube_import.h"

#include "widgets/wait_cursor.h"

#include "erp/dm.h"

#include "database/sql_transaction.h"
#include "database/transaction_query.h"
#include "database/transaction_scope.h"

#include "base/app_error.h"
#include "base/text_lines.h"
#include "base/text_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace {

QString displayName(const QString &fileName)
{
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

[[noreturn]] void refuseLine(const QString &fileName, qsizetype lineNo, const QString &what)
{
    throw EAppError(QCoreApplication::translate("TubeImport", "文件 %1 第 %2 行%3：请把文件另存为 UTF-8 编码"
                                                              "（或带字节顺序标记的 UTF-16）后再导入")
                        .arg(displayName(fileName))
                        .arg(lineNo)
                        .arg(what));
}

// A file saved in the local code page (GBK, as Excel writes tab-separated text on a Chinese
// Windows) would turn every Chinese character into U+FFFD: different codes would collapse into
// one. A NUL (UTF-16 saved without its mark) would store codes with NUL characters. Such a file is
// refused before anything is written, naming the first line at fault.
QStringList decodeLines(const QString &fileName, const QByteArray &bytes)
{
    const TDecodedText decoded = decodeTextLines(bytes);
    QStringList lines;
    for (qsizetype i = 0; i < decoded.lines.size(); ++i) {
        const TDecodedLine &line = decoded.lines[i];
        if (!line.valid)
            refuseLine(fileName, i + 1,
                       decoded.utf16 ? QCoreApplication::translate("TubeImport", "不是完整的 UTF-16 文本")
                                     : QCoreApplication::translate("TubeImport", "不是 UTF-8 文本"));
        if (line.text.contains(QChar(0)))
            refuseLine(fileName, i + 1,
                       decoded.utf16 ? QCoreApplication::translate("TubeImport", "含有 NUL 字符")
                                     : QCoreApplication::translate(
                                           "TubeImport", "不是 UTF-8 文本（含有 NUL 字节，像是不带字节顺序标记的 "
                                                         "UTF-16）"));
        lines << line.text;
    }
    return lines;
}

} // namespace

QStringList LoadTubeLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EAppError(QCoreApplication::translate("TubeImport", "无法读取文件 %1：%2")
                            .arg(displayName(file.fileName()), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EAppError(QCoreApplication::translate("TubeImport", "无法读取文件 %1：%2")
                            .arg(displayName(file.fileName()), file.errorString()));
    return decodeLines(file.fileName(), bytes);
}

void ImportPaperTubes(const QString &fileName, const std::function<void(int)> &progress)
{
    TWaitCursor wait;
    progress(0);
    // The bar goes back to 0 in every case.
    const auto resetProgress = qScopeGuard([&progress] { progress(0); });
    auto query = fmDM->NewTransactionQuery();
    // Existing codes are skipped like INSERT IGNORE does, but a value too long for its column is
    // refused by the server instead of being cut short silently.
    query->setSQL(QStringLiteral("INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES(:pt_code, :pt_spec) "
                                 "ON DUPLICATE KEY UPDATE pt_id = pt_id"));
    const QStringList lines = LoadTubeLines(fileName);
    const qsizetype n = lines.size();
    // Each statement commits itself; a failed one is rolled back, the lines before it stay.
    TTransactionScope work(query->OwnTransaction(), false);
    for (qsizetype i = 0; i < n; ++i) {
        const QString line = trimBlanks(lines[i]);
        if (!line.isEmpty()) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.size() < 2 || parts[1].isEmpty())
                throw EAppError(
                    QCoreApplication::translate("TubeImport", "第 %1 行没有纸管颜色代码：%2").arg(i + 1).arg(lines[i]));
            query->setParam(QStringLiteral("pt_code"), parts[1]);
            query->setParam(QStringLiteral("pt_spec"), parts[0]);
            query->execSQL();
        }
        progress(int((i + 1) * 100 / n));
    }
    work.commit();
}
