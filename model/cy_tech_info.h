#pragma once

#include "model/tech_params.h"
#include "model/update_answer.h"

#include <QByteArray>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class TErpDB;

// The process sheet of one batch as the program holds it in memory: identity, covering type, the
// two coverings' twist, raw material and tube, the fixed-weight flag and the net-weight ranges.
// The statement texts, the row reading and the cache rule work without a database
// (cy_tech_info.cpp); the reads and writes on the ERP build on them (cy_tech_info_db.cpp), and so
// does the update through the ERP's endpoint (cy_tech_info_update.cpp).
class TCyTechInfo
{
public:
    // Answers the row of a batch, or nothing when the batch has no sheet. Errors are exceptions.
    using TRecordFetcher = std::function<std::optional<QSqlRecord>(const QString &batchNum)>;

    qint32 id = 0;
    bool found = false;
    QString spec;
    QString batch_num;
    bool is_double_covered = false;
    QString twist1;
    QString mt1;
    QString ma1;
    QString tube_color1_code;
    QString tube_color1_rest;
    qint32 named_tube_weight1 = 0;
    QString twist2;
    QString mt2;
    QString ma2;
    QString tube_color2_code;
    QString tube_color2_rest;
    qint32 named_tube_weight2 = 0;
    bool is_hpw = false;
    QString weight_ranges;

    // The five request parameters as the ERP holds them, as far as the program knows: the texts
    // read (weights as they stand, "36.5" as well), or what was sent once the ERP took it. What an
    // update does not change goes back from here exactly.
    TTechParams erpParams;

    QString TubeColor1() const { return tube_color1_code + tube_color1_rest; }
    QString TubeColor2() const { return tube_color2_code + tube_color2_rest; }
    void SetTubeColor1(const QString &color);
    void SetTubeColor2(const QString &color);
    // Raw-material text: covering 1's type and property, or covering 2's when covering 1 has no type.
    QString NylonAttr() const;
    // Whether the sheet has an S tube and a Z tube: an S tube when covering 1 is twisted S, a Z tube
    // when covering 2 is twisted Z; the one tube of a double-covered sheet is both.
    bool usesSTube() const { return is_double_covered || twist1 == u"S"; }
    bool usesZTube() const { return is_double_covered || twist2 == u"Z"; }

    // --- Work on the ERP (cy_tech_info_db.cpp). Each call opens its own TErpDB connection
    // and frees it when it ends; database errors are thrown as EDatabaseError.

    // Loads the sheet of a batch, answered from memory when that batch is the one loaded.
    bool LoadByCyNo(const QString &cyNo);
    // Batch-number lists; each replaces the list's content with the batch numbers in the order
    // the server returns them.
    static void LoadLatestPlanCyNos(QStringList &list);
    static void LoadTodayPlanCyNos(QStringList &list);
    static void LoadTomorrowPlanCyNos(QStringList &list);
    static void LoadAllCyNos(QStringList &list);
    // Records today's tube assignment of this sheet in yt_paper_tube_usage and commits it; on an
    // error the transaction is rolled back and the error passed on.
    void SaveTubeUsage() const;

    // The same two on a connection that the caller keeps for many sheets (a connection costs more
    // than the statements). Each ends its own transaction, so a read sees what was committed before
    // it. ReadByCyNo always reads: it is never answered from memory.
    bool ReadByCyNo(TErpDB &db, const QString &cyNo);
    void SaveTubeUsage(TErpDB &db) const;
    // Writes a usage row of given values (tubeUsageParams() of a sheet) on db and commits it.
    static void SaveTubeUsage(TErpDB &db, const QVariantMap &usage);

    // Sends the sheet's tubes and ranges to the ERP endpoint through the journal of ERP changes
    // and records the usage once the ERP has accepted them, after settling every open change of
    // the batch (its sheet read afresh). When the last of those was this same change and the ERP
    // took it, nothing is sent again. Answers how it succeeded; throws the reason (see
    // TSheetUpdate::send), or EChangeBlocked when an earlier change cannot be settled now and
    // nothing was sent; the caller tells the user.
    TUpdateOutcome UpdateTechParam();
    // The request alone. Throws EAppError with the reason (the ERP's own text, an HTTP 4xx, a
    // request that never went out) unless the ERP accepted the change, EErpAnswerLost when its
    // outcome is unknown: no readable answer after the request went out, or an HTTP 5xx (a gateway
    // or the ERP failing after it applied the change). TSheetUpdate runs it with the usage row.
    void SendTechParam() const;
    void SendTechParam(const TTechParams &params) const;

    // The sheet lookup with its cache: the loaded batch (same text, case significant) is answered
    // from memory; otherwise fetch runs. No row clears id, batch_num and found and answers false;
    // a row fills the record. An exception from fetch leaves the record as it was.
    bool loadByCyNoWith(const QString &cyNo, const TRecordFetcher &fetch);
    // Fills every field from a row of recordQueryText() and sets found. Throws EAppError when a
    // column is missing, since that means the statement and the reader no longer agree.
    void readRecord(const QSqlRecord &record);
    // Takes the sheet read, or marks the record as not found when there was none; answers found.
    bool takeRecord(const std::optional<QSqlRecord> &record);

    // The record query; its one parameter is :batch_num.
    static QString recordQueryText();
    // Batch-number lists: the first column of every row, in the order returned.
    static QString latestPlanCyNosSql();
    static QString todayPlanCyNosSql();
    static QString tomorrowPlanCyNosSql();
    static QString allCyNosSql();

    // The day's tube assignment: statement and its values keyed by placeholder (":cy_no", ...).
    // Values that must be NULL are null variants of the column's type.
    static QString tubeUsageStatementText();
    QVariantMap tubeUsageParams() const;

    // The request parameters of the sheet as the process-sheet page sends them: the tube colours,
    // the weights in decimal when 1 or more (else empty) and the ranges.
    TTechParams techParams() const;
    // The update request of the ERP endpoint: "?tech_id=...&p29=...&p320=...&p299=...&p321=...&p319=...".
    QByteArray updateRequestQuery() const;
    QByteArray updateRequestQuery(const TTechParams &params) const;
    // Path and query as they go into the request line.
    QByteArray updateRequestTarget() const;
    QByteArray updateRequestTarget(const TTechParams &params) const;
};
