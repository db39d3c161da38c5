#include "widgets/bar_button.h"

void TBarButton::setPreferredWidth(int width)
{
    m_preferredWidth = width;
    updateGeometry();
}

QSize TBarButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    size.setWidth(qMax(size.width(), m_preferredWidth));
    return size;
}

// What the text and the style's margins need.
QSize TBarButton::minimumSizeHint() const { return QToolButton::sizeHint(); }
