#include "catalogue/tube_import.h"

#include "database/dm.h"
#include "database/sql_transaction.h"
#include "database/transaction_query.h"
#include "shell/app_error.h"
#include "shell/text_utils.h"
#include "shell/wait_cursor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

QStringList LoadTubeLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EAppError(QCoreApplication::translate("TubeImport", "无法读取文件 %1：%2")
                            .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), file.errorString()));
    const QByteArray bytes = file.readAll();
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decode(encoding);  // drops a byte-order mark; invalid bytes become U+FFFD
    const QString text = decode(bytes);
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
    try {
        auto query = fmDM->NewTransactionQuery();
        // Existing codes are skipped like INSERT IGNORE does, but a value too long for its column is
        // refused by the server instead of being cut short silently.
        query->setSQL(QStringLiteral("INSERT INTO yt_paper_tube(pt_code, pt_spec) VALUES(:pt_code, :pt_spec) "
                                     "ON DUPLICATE KEY UPDATE pt_id = pt_id"));
        const QStringList lines = LoadTubeLines(fileName);
        const qsizetype n = lines.size();
        try {
            for (qsizetype i = 0; i < n; ++i) {
                const QString line = trimBlanks(lines[i]);
                if (!line.isEmpty()) {
                    const QStringList parts = line.split(QLatin1Char('\t'));
                    if (parts.size() < 2 || parts[1].isEmpty())
                        throw EAppError(QCoreApplication::translate("TubeImport", "第 %1 行没有纸管颜色代码：%2")
                                            .arg(i + 1)
                                            .arg(lines[i]));
                    query->setParam(QStringLiteral("pt_code"), parts[1]);
                    query->setParam(QStringLiteral("pt_spec"), parts[0]);
                    query->execSQL();
                }
                progress(int((i + 1) * 100 / n));
            }
            if (query->OwnTransaction()->active())
                query->OwnTransaction()->commit();
        } catch (...) {
            // Only the failed statement is concerned; the lines before it are committed.
            try {
                query->OwnTransaction()->rollback();
            } catch (...) {
                // The connection is gone; the server dropped the statement with it.
            }
            throw;
        }
    } catch (...) {
        progress(0);
        throw;
    }
    progress(0);
}
