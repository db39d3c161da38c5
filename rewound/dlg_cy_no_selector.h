#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QPushButton;

namespace Ui {
class TdlgCyNoSelector;
}

// Chooses a set of batch numbers out of every batch number that has a process sheet. Made for one
// use by its caller, which hands in the current selection and gets back whether it changed.
class TdlgCyNoSelector : public QDialog
{
    Q_OBJECT

public:
    explicit TdlgCyNoSelector(QWidget *parent = nullptr);
    ~TdlgCyNoSelector() override;

    // Reads every batch number from the server, shows the dialog modally with list preselected and
    // answers true only when the user pressed OK and the sorted selection differs from list; list
    // then holds the selection in ascending order. Otherwise list stays untouched. An error while
    // reading the batch numbers goes to the caller and the dialog is not shown.
    bool editCyNoList(QStringList &list);

    // ">" and a double click on the left: adds the highlighted batch number to the selection.
    void sbtSelectClick();
    // "<" and a double click on the right: removes the highlighted batch number from the selection.
    void sbtUnselectClick();
    // "<<": empties the selection.
    void sbtUnselectAllClick();

    // The selection as shown, in its sorted order.
    QStringList selection() const;
    // The order of the selection: ascending, letter case playing no part.
    static bool cyNoLess(const QString &a, const QString &b);

    Ui::TdlgCyNoSelector *ui() const { return m_ui.get(); }
    QPushButton *BitBtn1() const;
    QPushButton *BitBtn2() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpLooks();

    std::unique_ptr<Ui::TdlgCyNoSelector> m_ui;
};
