#include "catalogue/tube_import.h"

#include "database/dm.h"
#include "database/sql_transaction.h"
#include "database/transaction_query.h"
#include "database/transaction_scope.h"
#include "base/app_error.h"
#include "base/text_utils.h"
#include "widgets/wait_cursor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>

namespace {

// A file saved in the local code page (GBK, as Excel writes tab-separated text on a Chinese
// Windows) would turn every Chinese character into U+FFFD: different codes would collapse into
// one. It is refused before anything is written, naming the first line that is not UTF-8.
void checkUtf8Lines(const QString &fileName, const QByteArray &bytes)
{
    int lineNo = 1;
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = start;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        QStringDecoder decode(QStringConverter::Utf8);
        [[maybe_unused]] const QString text = decode.decode(QByteArrayView(bytes).sliced(start, end - start));
        if (decode.hasError())
            throw EAppError(QCoreApplication::translate("TubeImport",
                                                        "文件 %1 第 %2 行不是 UTF-8 文本：请把文件另存为 UTF-8 编码"
                                                        "（或带字节顺序标记的 UTF-16）后再导入")
                                .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()))
                                .arg(lineNo));
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
        ++lineNo;
    }
}

} // namespace

QStringList LoadTubeLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EAppError(QCoreApplication::translate("TubeImport", "无法读取文件 %1：%2")
                            .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), file.errorString()));
    const QByteArray bytes = file.readAll();
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    if (encoding == QStringConverter::Utf8)
        checkUtf8Lines(file.fileName(), bytes);
    QStringDecoder decode(encoding); // drops a byte-order mark
    const QString text = decode(bytes);
    if (decode.hasError())
        throw EAppError(
            QCoreApplication::translate(
                "TubeImport", "文件 %1 的编码无法识别：请另存为 UTF-8 编码（或带字节顺序标记的 UTF-16）后再导入")
                .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath())));
    if (text.isEmpty())
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // A line break at the end closes the last line; it does not start another.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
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
