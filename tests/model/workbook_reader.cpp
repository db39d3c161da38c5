/*
 * Runs a Python script over a saved workbook in a child process and returns its JSON output as an
 * object; a failed run or malformed JSON becomes an exception.
 */
#include "tests/model/workbook_reader.h"

#include "tests/support/host_process.h"

#include <QJsonDocument>

#include <stdexcept>

QJsonObject readWorkbook(const QString &path)
{
    // Debian's interpreter, which has python3-openpyxl (a python3 earlier in PATH may not).
    const HostProcess::Result reader =
        HostProcess::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TK_READ_WORKBOOK), path}, 60000);
    if (!reader.normalExit || reader.exitCode != 0)
        throw std::runtime_error(
            (QStringLiteral("reading ") + path + QStringLiteral(" failed: ") + QString::fromUtf8(reader.standardError))
                .toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reader.standardOutput, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    // Valid JSON with an array at the top level gives an empty object here, not an exception.
    return doc.object();
}
