#pragma once

#include <QToolButton>

// A button of a bar of buttons that takes the width it was drawn with (preferredWidth) when the bar
// has room, and shrinks to what its text needs, never less, when it has not.
class TBarButton : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(int preferredWidth READ preferredWidth WRITE setPreferredWidth)

public:
    using QToolButton::QToolButton;

    int preferredWidth() const { return m_preferredWidth; }
    void setPreferredWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int m_preferredWidth = 0;
};
