/*
 * Takes the number that ends a specification as the map key under which the rows' pt_id are
 * collected.
 */
#include "model/tube_height.h"

#include "database/sql_query.h"

#include <QRegularExpression>

std::optional<int> tubeHeight(const QString &spec)
{
    // The specification column is fixed-length text, so trailing blanks are padding.
    static const QRegularExpression height(QStringLiteral("[×xX*]\\s*([0-9]{1,5})\\s*$"));
    // Only the end is anchored: "54×170×2" gives 2, and "54×170mm" gives nothing.
    const QRegularExpressionMatch m = height.match(spec);
    if (!m.hasMatch())
        return std::nullopt;
    // Five digits at most keep the value within int; "×0" matches but is refused below.
    const int value = m.captured(1).toInt();
    if (value <= 0)
        return std::nullopt;
    return value;
}

QMap<int, QList<qlonglong>> tubesByHeight(const TSqlQuery *qryPaperTube)
{
    QMap<int, QList<qlonglong>> heights;
    if (!qryPaperTube->active())
        return heights;
    const int specColumn = qryPaperTube->fieldIndex(QStringLiteral("pt_spec"));
    const int idColumn = qryPaperTube->fieldIndex(QStringLiteral("pt_id"));
    if (specColumn < 0 || idColumn < 0)
        return heights;
    for (int row = 0; row < qryPaperTube->recordCount(); ++row) {
        // The first row of a height creates its list, so no height has an empty one.
        if (const auto h = tubeHeight(qryPaperTube->value(row, specColumn).toString()))
            heights[*h].append(qryPaperTube->value(row, idColumn).toLongLong());
    }
    return heights;
}
