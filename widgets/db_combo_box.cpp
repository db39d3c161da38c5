#include "widgets/db_combo_box.h"

#include "widgets/db_field_link.h"
#include "widgets/error_report.h"
#include "widgets/max_chars_validator.h"

#include <QLineEdit>

TDBComboBox::TDBComboBox(QWidget *parent)
    : QComboBox(parent), m_link(new TFieldDataLink(this)), m_validator(new TMaxCharsValidator(this))
{
    setEditable(true);
    setValidator(m_validator);
    setInsertPolicy(QComboBox::NoInsert);
    // Typed text stays as typed: no completion, and Enter does not swap it for an entry that
    // matches without regard to letter case.
    setCompleter(nullptr);
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    // Nor does leaving the edit count as choosing the entry that matches the text: that choice would
    // write the field again and put a record that was just saved or cancelled back into editing.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    connect(m_link, &TFieldDataLink::dataChanged, this, &TDBComboBox::showField);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TDBComboBox::userEdited);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &TDBComboBox::editingDone);
    connect(this, &QComboBox::activated, this, &TDBComboBox::userChose);
    showField();
}

void TDBComboBox::setDataField(TSqlQuery *dataSet, const QString &field) { m_link->setDataField(dataSet, field); }

void TDBComboBox::setItems(const QStringList &items)
{
    const QString text = currentText();
    const QSignalBlocker blocker(this);
    clear();
    addItems(items);
    setCurrentIndex(-1);
    setEditText(text);
}

QStringList TDBComboBox::items() const
{
    QStringList list;
    for (int i = 0; i < count(); ++i)
        list << itemText(i);
    return list;
}

void TDBComboBox::showField()
{
    lineEdit()->setReadOnly(!m_link->active());
    m_validator->setMaxChars(m_link->maxChars());
    const QString text = m_link->value().toString();
    if (text != currentText()) {
        const QSignalBlocker blocker(this);
        setEditText(text);
    }
}

void TDBComboBox::userEdited(const QString &text)
{
    if (!guarded([&] { m_link->write(text); }))
        showField();
}

void TDBComboBox::userChose(int index)
{
    if (index < 0)
        return;
    if (guarded([&] { m_link->write(itemText(index)); }))
        emit selected();
    else
        showField();
}
