#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class TErpChangeJournal;

// The changes sent to the ERP whose outcome is still to be checked (batch, tubes sent, time, state,
// reason), with a button that checks them now.
class TdlgErpChanges : public QDialog
{
    Q_OBJECT

public:
    explicit TdlgErpChanges(TErpChangeJournal &journal, QWidget *parent = nullptr);

    QTableWidget *sgChanges() const { return m_sgChanges; }
    QPushButton *sbtSettleNow() const { return m_sbtSettleNow; }

    // Fills the list from the journal.
    void showChanges();
    // 立即核对: settles every open change and shows the list again. Errors go on to the caller.
    void sbtSettleNowClick();

private:
    TErpChangeJournal &m_journal;
    QTableWidget *m_sgChanges;
    QLabel *m_lbSummary;
    QPushButton *m_sbtSettleNow;
};
