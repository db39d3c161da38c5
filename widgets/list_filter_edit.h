#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStringList>

class QListWidget;
class QListWidgetItem;

// The entry that counts as a list box's selection: the current one when it is selected, else the
// first selected one; nullptr when none is.
QListWidgetItem *selectedItem(const QListWidget *list);

// An edit that keeps its own entry list and shows in a bound list box exactly the entries that match
// its text (at the start or anywhere, letter case ignored). Typed letters can be upper-cased, and the
// arrow and page keys move the list's highlighted entry while the focus stays in the edit.
//
// The bound list box keeps a selected entry across refilters while its text is still shown; when
// filtering removes it, the list ends with no selection and emits its selection signals once. The
// list box is expected in single selection mode.
class TListFilterEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(bool matchAnywhere READ matchAnywhere WRITE setMatchAnywhere)
    Q_PROPERTY(bool upperCaseInput READ upperCaseInput WRITE setUpperCaseInput)

public:
    explicit TListFilterEdit(QWidget *parent = nullptr);

    // The full entry list. Changes made through the reference show after endUpdate() or refilter().
    QStringList &items() { return m_items; }
    const QStringList &items() const { return m_items; }
    void setItems(const QStringList &items);

    // Suspend refiltering while a caller fills the list; the outermost endUpdate() refilters once.
    void beginUpdate();
    void endUpdate();
    bool isUpdating() const { return m_updateDepth > 0; }

    QListWidget *filteredListbox() const;
    // Binds the list box that shows the matching entries and fills it; nullptr unbinds. A list box
    // that is unbound keeps its content and is not touched again.
    void setFilteredListbox(QListWidget *listbox);

    bool matchAnywhere() const { return m_matchAnywhere; }
    void setMatchAnywhere(bool anywhere);
    bool upperCaseInput() const { return m_upperCaseInput; }
    void setUpperCaseInput(bool on) { m_upperCaseInput = on; }

    // Whether the entry is shown for the current text.
    bool matches(const QString &entry) const;
    // Rebuilds the bound list box from the entry list (nothing while updates are suspended).
    void refilter();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool isNavigationKey(const QKeyEvent *event) const;
    void moveHighlight(int key);
    int pageRows() const;
    void notifySelectionLost(QListWidget *list);

    QStringList m_items;
    QPointer<QListWidget> m_listbox;
    int m_updateDepth = 0;
    bool m_matchAnywhere = false;
    bool m_upperCaseInput = true;
};
