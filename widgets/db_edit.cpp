#include "widgets/db_edit.h"

#include "widgets/db_field_link.h"
#include "widgets/error_report.h"
#include "widgets/max_chars_validator.h"

TDBEdit::TDBEdit(QWidget *parent)
    : QLineEdit(parent), m_link(new TFieldDataLink(this)), m_validator(new TMaxCharsValidator(this))
{
    setValidator(m_validator);
    connect(m_link, &TFieldDataLink::dataChanged, this, &TDBEdit::showField);
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::userEdited);
    showField();
}

void TDBEdit::setDataField(TSqlQuery *dataSet, const QString &field) { m_link->setDataField(dataSet, field); }

void TDBEdit::showField()
{
    setReadOnly(!m_link->active());
    m_validator->setMaxChars(m_link->maxChars());
    const QString text = m_link->value().toString();
    if (text != this->text())
        setText(text); // only on a real change, so the cursor stays while the user types
}

void TDBEdit::userEdited(const QString &typed)
{
    QString text = typed;
    if (m_upperCase && text.toUpper() != text) {
        // Pasted text too: what is stored is what the edit shows.
        const int cursor = cursorPosition();
        text = text.toUpper();
        setText(text);
        setCursorPosition(qMin(cursor, int(text.size())));
    }
    if (!guarded([&] { m_link->write(text); }))
        showField();
}
