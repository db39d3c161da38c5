/*
 * Keeps a check box and a field in step through a TFieldDataLink.
 */
#include "widgets/db_check_box.h"

#include "widgets/db_field_link.h"
#include "widgets/error_report.h"

TDBCheckBox::TDBCheckBox(QWidget *parent) : QCheckBox(parent), m_link(new TFieldDataLink(this))
{
    connect(m_link, &TFieldDataLink::dataChanged, this, &TDBCheckBox::showField);
    // clicked fires for the user's clicks but not for setChecked(), so showing a field never
    // writes it back.
    connect(this, &QCheckBox::clicked, this, [this](bool checked) {
        if (!guarded([&] { m_link->write(checked ? 1 : 0); }))
            showField();
    });
}

void TDBCheckBox::setDataField(TSqlQuery *dataSet, const QString &field) { m_link->setDataField(dataSet, field); }

void TDBCheckBox::showField() { setChecked(m_link->value().toString() == QLatin1String("1")); }
