/*
 * Converts a journal entry to and from single lines of JSON and supplies the texts shown for it.
 * openLine writes the whole entry, stateLine only its id and what a change of state alters;
 * parseErpChangeLine reads both kinds back. The parser accepts a line completely or not at all, so
 * a field that is written must also be one it accepts. State names, usage keys and times each have
 * a pair of helpers, one per direction, that must be changed together.
 */
#include "model/erp_change_entry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <QStringList>

namespace {

struct TStateName
{
    TErpChangeEntry::State state;
    const char *name;
};

// The names in the file; never renamed, the file outlives the program that wrote it.
constexpr TStateName StateNames[] = {
    {TErpChangeEntry::State::Sending, "sending"},        {TErpChangeEntry::State::Unknown, "unknown"},
    {TErpChangeEntry::State::RowMissing, "row-missing"}, {TErpChangeEntry::State::Taken, "taken"},
    {TErpChangeEntry::State::Refused, "refused"},        {TErpChangeEntry::State::NotApplied, "not-applied"},
    {TErpChangeEntry::State::Overtaken, "overtaken"},
};

QString stateName(TErpChangeEntry::State state)
{
    // A state missing from StateNames would be written as an empty name, and the parser would then
    // refuse the line. Add each new state to the table.
    for (const TStateName &s : StateNames)
        if (s.state == state)
            return QString::fromLatin1(s.name);
    return {};
}

std::optional<TErpChangeEntry::State> stateOf(const QJsonValue &value)
{
    // A missing value or one that is not a string reads as an empty text, matches no name and so
    // gives nothing, just like an unknown name.
    for (const TStateName &s : StateNames)
        if (value.toString() == QLatin1String(s.name))
            return s.state;
    return std::nullopt;
}

// Written in UTC, so a changed time zone or daylight saving does not shift the moment. An invalid
// time gives an empty text, which timeOf refuses.
QString timeText(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

std::optional<QDateTime> timeOf(const QJsonValue &value)
{
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// The usage row's values keyed as TCyTechInfo::tubeUsageParams() keys them; NULLs keep their type.
const QString UsageTexts[] = {QStringLiteral(":cy_no"), QStringLiteral(":pt_code_s"), QStringLiteral(":pt_code_z")};
// Kept apart from the texts because JSON has to hold them as numbers: usageOf refuses a weight
// written as "35" in quotes.
const QString UsageNumbers[] = {QStringLiteral(":double_covered"), QStringLiteral(":pt_weight_s"),
                                QStringLiteral(":pt_weight_z")};

QJsonObject usageObject(const QVariantMap &usage)
{
    QJsonObject object;
    for (const QString &key : UsageTexts) {
        // A key that the map lacks gives an invalid variant and is written as null too, so the
        // object has all six keys in any case.
        const QVariant value = usage.value(key);
        object.insert(key.mid(1), value.isNull() ? QJsonValue() : QJsonValue(value.toString()));
    }
    for (const QString &key : UsageNumbers) {
        const QVariant value = usage.value(key);
        object.insert(key.mid(1), value.isNull() ? QJsonValue() : QJsonValue(value.toInt()));
    }
    return object;
}

std::optional<QVariantMap> usageOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QVariantMap usage;
    for (const QString &key : UsageTexts) {
        // An absent key gives an undefined value, which is neither a string nor null, so the row
        // is refused. Only a null that was really written becomes NULL again, with the type of its
        // column.
        const QJsonValue v = object.value(key.mid(1));
        if (!v.isString() && !v.isNull())
            return std::nullopt;
        usage.insert(key, v.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(v.toString()));
    }
    for (const QString &key : UsageNumbers) {
        const QJsonValue v = object.value(key.mid(1));
        if (!v.isDouble() && !v.isNull())
            return std::nullopt;
        usage.insert(key, v.isNull() ? QVariant(QMetaType(QMetaType::Int)) : QVariant(v.toInt()));
    }
    // The other values may be NULL, but a usage row without its batch number belongs to no sheet.
    if (usage.value(QStringLiteral(":cy_no")).isNull())
        return std::nullopt;
    return usage;
}

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one and
// one entry stays one line.
QByteArray lineOf(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

} // namespace

bool TErpChangeEntry::isOpenState(State state)
{
    // RowMissing counts as open although the ERP has the change, because its usage row is still to
    // be written. The four remaining states are final.
    return state == State::Sending || state == State::Unknown || state == State::RowMissing;
}

QString TErpChangeEntry::stateText(State state)
{
    // These texts are for display and may be reworded; the file holds the names from StateNames.
    // Without a default branch, compilers can warn about a state that has no text.
    switch (state) {
    case State::Sending: return QStringLiteral("已发送，应答未记录");
    case State::Unknown: return QStringLiteral("应答不明");
    case State::RowMissing: return QStringLiteral("ERP 已更新，纸管使用记录未写入");
    case State::Taken: return QStringLiteral("已更新");
    case State::Refused: return QStringLiteral("未更新（被拒绝或没有发出）");
    case State::NotApplied: return QStringLiteral("核对：没有更新");
    case State::Overtaken: return QStringLiteral("ERP 已更新，但工艺单此后又被修改，纸管使用记录未补写");
    }
    return {};
}

QString TErpChangeEntry::tubesText() const
{
    // The one tube of a double-covered sheet once; a covering without tube ("" or "/") left out.
    QStringList tubes;
    // "A" and "A" give "A", "A" and "B" give "A / B", and "" with "/" leaves the list empty, which
    // is shown as "/".
    for (const QString &tube : {sent.p29, sent.p299})
        if (!tube.isEmpty() && tube != u"/" && !tubes.contains(tube))
            tubes << tube;
    return tubes.isEmpty() ? QStringLiteral("/") : tubes.join(QStringLiteral(" / "));
}

QString TErpChangeEntry::openedText() const
{
    // openedAt is in UTC when it comes from the file, so it is converted to the user's local time
    // for display.
    return openedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QByteArray TErpChangeEntry::openLine() const
{
    // "changed" falls back to the opening time because the parser refuses a line without a valid
    // one; a new entry may not have changed yet.
    return lineOf({
        {QStringLiteral("kind"), QStringLiteral("open")},
        {QStringLiteral("id"), id},
        {QStringLiteral("tech_id"), techId},
        {QStringLiteral("batch"), batchNum},
        {QStringLiteral("p29"), sent.p29},
        {QStringLiteral("p320"), sent.p320},
        {QStringLiteral("p299"), sent.p299},
        {QStringLiteral("p321"), sent.p321},
        {QStringLiteral("p319"), sent.p319},
        {QStringLiteral("usage"), usageObject(usage)},
        {QStringLiteral("origin"), origin},
        {QStringLiteral("at"), timeText(openedAt)},
        {QStringLiteral("state"), stateName(state)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("changed"), timeText(changedAt.isValid() ? changedAt : openedAt)},
    });
}

QByteArray TErpChangeEntry::stateLine() const
{
    // Carries no batch or parameters; the id is the only link to the open line. changedAt has no
    // fallback here, so set it before calling, or the line cannot be read back.
    return lineOf({
        {QStringLiteral("kind"), QStringLiteral("state")},
        {QStringLiteral("id"), id},
        {QStringLiteral("state"), stateName(state)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("changed"), timeText(changedAt)},
    });
}

std::optional<TErpChangeLine> parseErpChangeLine(const QByteArray &line)
{
    // Strict UTF-8: a line in another encoding is somebody else's, or damaged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    if (decoder.hasError())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    // toString() gives an empty text for a missing key or a wrong type as well, so isText is what
    // tells a damaged line from a value that is really empty.
    const auto isText = [&o](const char *key) { return o.value(QLatin1String(key)).isString(); };
    const auto textOf = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };

    TErpChangeLine parsed;
    const QString kind = textOf("kind");
    const std::optional<TErpChangeEntry::State> state = stateOf(o.value(QStringLiteral("state")));
    const std::optional<QDateTime> changed = timeOf(o.value(QStringLiteral("changed")));
    // These fields are required in both kinds of line. reason may be empty but must be there; an
    // empty id could not be matched to any entry.
    if (!isText("id") || textOf("id").isEmpty() || !state || !changed || !isText("reason"))
        return std::nullopt;
    parsed.entry.id = textOf("id");
    parsed.entry.state = *state;
    parsed.entry.reason = textOf("reason");
    parsed.entry.changedAt = *changed;
    // A state line ends here with only id, state, reason and changedAt filled in. A reader must
    // not copy the rest of this entry over the opened one.
    if (kind == u"state")
        return parsed;
    if (kind != u"open")
        return std::nullopt;
    // Empty texts pass, since a sheet without a tube or weight sends them; only a missing key or
    // another type is refused.
    for (const char *key : {"batch", "p29", "p320", "p299", "p321", "p319", "origin"})
        if (!isText(key))
            return std::nullopt;
    const QJsonValue techId = o.value(QStringLiteral("tech_id"));
    const std::optional<QDateTime> opened = timeOf(o.value(QStringLiteral("at")));
    const std::optional<QVariantMap> usage = usageOf(o.value(QStringLiteral("usage")));
    if (!techId.isDouble() || !opened || !usage)
        return std::nullopt;
    // Set only after every field has passed, so opens tells the reader that the entry is complete.
    parsed.opens = true;
    parsed.entry.techId = techId.toInt();
    parsed.entry.batchNum = textOf("batch");
    // Filled by position: p29, p320, p299, p321, p319. All five are strings, so a swapped pair
    // would compile and mix up tubes and weights.
    parsed.entry.sent = {textOf("p29"), textOf("p320"), textOf("p299"), textOf("p321"), textOf("p319")};
    parsed.entry.usage = *usage;
    parsed.entry.origin = textOf("origin");
    parsed.entry.openedAt = *opened;
    return parsed;
}
