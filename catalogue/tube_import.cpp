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
#include <QScopeGuard>
#include <QStringDecoder>

namespace {

QString displayName(const QString &fileName)
{
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

// The text encodings a tube list may come in: UTF-8 (with or without its mark), or UTF-16 with its
// mark. Lines are cut on the code units CR and LF, then each line is decoded on its own, whole, so
// that a fault is reported by its line and nothing is carried over (a decoder that keeps state
// would hold back the bytes of a character cut at the end of the file and drop them silently).
struct TTextEncoding
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    int unitBytes = 1;
    bool bigEndian = false;
    qsizetype markBytes = 0;
};

TTextEncoding encodingOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return {QStringConverter::Utf16LE, 2, false, 2};
    if (bytes.startsWith("\xFE\xFF"))
        return {QStringConverter::Utf16BE, 2, true, 2};
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {QStringConverter::Utf8, 1, false, 3};
    return {};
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
    const TTextEncoding e = encodingOf(bytes);
    const QByteArrayView data = QByteArrayView(bytes).sliced(e.markBytes);
    const auto unitAt = [&](qsizetype at) {
        if (e.unitBytes == 1)
            return uint(uchar(data[at]));
        const uint first = uchar(data[at]);
        const uint second = uchar(data[at + 1]);
        return e.bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    const bool utf16 = e.unitBytes == 2;
    QStringList lines;
    qsizetype lineNo = 1;
    qsizetype start = 0;
    while (start <= data.size()) {
        qsizetype end = start;
        // A last odd byte of a UTF-16 file stays with its line and is refused there.
        while (end + e.unitBytes <= data.size() && unitAt(end) != '\n' && unitAt(end) != '\r')
            end += e.unitBytes;
        if (end + e.unitBytes > data.size())
            end = data.size();
        const QByteArrayView lineBytes = data.sliced(start, end - start);
        QStringDecoder decode(e.encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decode(lineBytes);
        // Qt's UTF-16 decoder lets an odd byte and a cut surrogate pair through: checked here.
        if (decode.hasError() || (utf16 && (lineBytes.size() % 2 != 0 || !text.isValidUtf16())))
            refuseLine(fileName, lineNo,
                       utf16 ? QCoreApplication::translate("TubeImport", "不是完整的 UTF-16 文本")
                             : QCoreApplication::translate("TubeImport", "不是 UTF-8 文本"));
        if (text.contains(QChar(0)))
            refuseLine(fileName, lineNo,
                       utf16 ? QCoreApplication::translate("TubeImport", "含有 NUL 字符")
                             : QCoreApplication::translate("TubeImport",
                                                           "不是 UTF-8 文本（含有 NUL 字节，像是不带字节顺序标记的 "
                                                           "UTF-16）"));
        lines << text;
        if (end >= data.size())
            break;
        if (unitAt(end) == '\r' && end + 2 * e.unitBytes <= data.size() && unitAt(end + e.unitBytes) == '\n')
            end += e.unitBytes;
        start = end + e.unitBytes;
        ++lineNo;
    }
    // A line break at the end closes the last line; it does not start another.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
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
