#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class TSqlConnection;
class TSqlQuery;
class TSqlTransaction;
class TTubeCatalogue;

// What a rewound batch takes over from the process sheet of its first source batch.
struct TRewoundSource
{
    QString cyNo; // the source batch whose sheet it is
    bool doubleCovered = false;
    QString spec;
    QString nylonAttr;
};

// A value of a source's sheet that the rewound-batch table cannot hold.
struct TUnfitValue
{
    QString field; // cy_spec or nylon_attr
    QString value;
    qsizetype length = 0; // characters of value
    int maxChars = 0;     // characters the column holds
};

// The columns of the rewound-batch table that the page and the rules name.
namespace RewoundFields {
inline const QString kCySpec = QStringLiteral("cy_spec");
inline const QString kNylonAttr = QStringLiteral("nylon_attr");
inline const QString kOriCyNo = QStringLiteral("ori_cy_no");
inline const QString kDoubleCovered = QStringLiteral("double_covered");
inline const QString kCodeS = QStringLiteral("pt_code_s");
inline const QString kWeightS = QStringLiteral("pt_weight_s");
inline const QString kCodeZ = QStringLiteral("pt_code_z");
inline const QString kWeightZ = QStringLiteral("pt_weight_z");
inline const QString kCyNo = QStringLiteral("cy_no");
} // namespace RewoundFields

// The rewound batches (yt_rewind_cy_info): the query qryRewindCyInfo that the rewound page shows and
// edits, and the plant's rules for a record. Every write of a rewound row goes through it: a row posted
// or deleted on the query is written at once by the data set (statements derived from the select,
// rows keyed as the server reports the table's key) and committed here, as is every read of the
// query on the shared transaction. Before a row is posted its tubes get their catalogue weights, and a
// double-covered batch's Z tube is its S tube.
class TRewoundBatches : public QObject
{
    Q_OBJECT

public:
    // The longest source list the table keeps, in characters.
    static constexpr int OriCyNoMaxChars = 4096;

    // catalogue (not owned) gives the tube weights; the query runs on connection within transaction.
    TRewoundBatches(TTubeCatalogue *catalogue, TSqlConnection *connection, TSqlTransaction *transaction,
                    QObject *parent = nullptr);

    TSqlQuery *query() const { return m_qryRewindCyInfo; }

    // Sets the weight field (pt_weight_s or pt_weight_z) of the record being edited to the catalogue
    // weight of code, looked up without the blanks around it (the catalogue moves to that row); empty
    // when the catalogue has no such code.
    void lookUpWeight(const QString &weightField, const QString &code);
    // Before a row is posted: every tube code changed in this edit gets its catalogue weight, so that
    // what is stored is what the screen then shows; a double-covered batch's Z tube becomes its S tube.
    void qryRewindCyInfoBeforePost(TSqlQuery *DataSet);

    // ori_cy_no as stored: each batch number followed by CR LF, the empty text for none.
    static QString oriCyNoText(const QStringList &cyNos);
    // The lines of a stored ori_cy_no: CR, LF and CR LF each end a line.
    static QStringList oriCyNoLines(const QString &text);
    // The characters text takes in ori_cy_no (code points, as the column counts them).
    static qsizetype oriCyNoLength(const QString &text);
    // Whether the column keeps text whole: a longer list would be cut short or refused at posting.
    static bool oriCyNoFits(const QString &text) { return oriCyNoLength(text) <= OriCyNoMaxChars; }

    // What the sheet of the first of cyNos gives a rewound batch; nothing when cyNos is empty or that
    // batch has no process sheet. Reads the ERP (EDatabaseError).
    static std::optional<TRewoundSource> readFirstSource(const QStringList &cyNos);
    // The first value of source (specification, then nylon attribute) that its column cannot hold
    // whole; nothing when both fit or the column's size is not known. The sources are then not taken.
    std::optional<TUnfitValue> unfitValue(const TRewoundSource &source) const;
    // Takes the sources into the current record, which is put into edit state unless it is being
    // edited or inserted (on an empty list this starts a new record): ori_cy_no becomes oriCyNo and,
    // with a source sheet, the covering type, specification and nylon attribute become its own.
    void takeSources(const QString &oriCyNo, const std::optional<TRewoundSource> &source);

private:
    TTubeCatalogue *m_catalogue;
    TSqlQuery *m_qryRewindCyInfo;
};
