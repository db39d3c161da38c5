/*
 * Repaints the label from the field link's current value whenever the link signals dataChanged.
 */
#include "widgets/db_text.h"

#include "widgets/db_field_link.h"

TDBText::TDBText(QWidget *parent) : QLabel(parent), m_link(new TFieldDataLink(this))
{
    // Without this, QLabel's automatic detection could render a field's value as rich text.
    setTextFormat(Qt::PlainText);
    connect(m_link, &TFieldDataLink::dataChanged, this, &TDBText::showField);
}

void TDBText::setDataField(TSqlQuery *dataSet, const QString &field) { m_link->setDataField(dataSet, field); }

void TDBText::showField()
{
    const QVariant v = m_link->value();
    setText(v.isNull() ? QString() : v.toString());
}
