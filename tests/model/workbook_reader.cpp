#include "tests/model/workbook_reader.h"

#include <QJsonDocument>
#include <QProcess>

#include <stdexcept>

QJsonObject readWorkbook(const QString &path)
{
    // Debian's interpreter, which has python3-openpyxl (a python3 earlier in PATH may not).
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TK_READ_WORKBOOK), path});
    if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        throw std::runtime_error((QStringLiteral("reading ") + path + QStringLiteral(" failed: ") +
                                  QString::fromUtf8(reader.readAllStandardError()))
                                     .toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reader.readAllStandardOutput(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    return doc.object();
}
