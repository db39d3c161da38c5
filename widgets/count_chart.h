#pragma once

#include <QList>
#include <QRectF>
#include <QStringList>
#include <QWidget>

// A small chart of whole counts drawn with QPainter: one column per category, or a line through one
// point per category (days). The count axis starts at 0 and has whole-number ticks. No label is cut
// or overlaps another: category labels that do not fit side by side stand upright (columns) or are
// thinned out (line), and the count axis has only as many ticks as its height can label.
class TCountChart : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { Bars, Line };

    // A text as it is drawn: what it says and the rectangle it takes in the widget.
    struct Label
    {
        enum class Role { Title, Count, Category, Value };
        Role role = Role::Title;
        QString text;
        QRectF rect;
        int index = -1;       // the category (Category, Value) or tick (Count) it belongs to
        bool upright = false; // written bottom to top
    };

    explicit TCountChart(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    const QString &title() const { return m_title; }

    // Replaces what is shown: values[i] belongs to categories[i], drawn from the left. For columns,
    // barToolTips[i] is shown while the pointer rests on column i.
    void setData(Kind kind, const QStringList &categories, const QList<int> &values,
                 const QStringList &barToolTips = {});
    Kind kind() const { return m_kind; }
    const QStringList &categories() const { return m_categories; }
    const QList<int> &values() const { return m_values; }
    QString barToolTip(int index) const { return m_barToolTips.value(index); }

    // The layout at the current size, as paintEvent() draws it.
    QRectF plotArea() const;
    // The top of the count axis: a tick, above the largest value.
    qint64 axisMaximum() const;
    QList<qint64> ticks() const;
    QList<Label> labels() const;
    // The column of category index; empty for a line or an index out of range.
    QRectF barRect(int index) const;
    // The column under pos, or -1.
    int barAt(const QPointF &pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Layout;
    Layout layout() const;
    void setHovered(int index, const QPoint &globalPos);

    QString m_title;
    Kind m_kind = Kind::Bars;
    QStringList m_categories;
    QList<int> m_values;
    QStringList m_barToolTips;
    int m_hovered = -1;
};
