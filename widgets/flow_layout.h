#pragma once

#include <QLayout>
#include <QList>

class QBoxLayout;

// A row of widgets that wraps to more lines when the window is too narrow for it, so that no item is
// pushed out of reach. Each line takes as many items as fit at their minimum widths; a line with room
// gives every item its preferred width, one without shrinks them evenly toward their minimums. Items
// aligned right (setAlignment(widget, Qt::AlignRight)) and those after them go to the right end of
// their line.
class TFlowLayout : public QLayout
{
    Q_OBJECT

public:
    explicit TFlowLayout(QWidget *parent = nullptr);
    ~TFlowLayout() override;

    // Puts a flow layout in place of row, a box layout of widgets (as a form draws it): the widgets in
    // their order, those after its spacer aligned right, with its margins and spacing. row is deleted.
    static TFlowLayout *replace(QBoxLayout *row);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

private:
    // Lays the items out in rect (only measures when apply is false); answers the height used.
    int arrange(const QRect &rect, bool apply) const;
    int gap() const;

    QList<QLayoutItem *> m_items;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = -1;
};
