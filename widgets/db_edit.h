#pragma once

#include <QLineEdit>

class TFieldDataLink;
class TMaxCharsValidator;
class TSqlQuery;

// A data-aware edit: shows a text field of the current row; typing puts the data set into edit
// state and stores the text at once. Optionally raises typed letters to upper case. Takes no more
// characters than the field's column holds.
class TDBEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(bool upperCase READ upperCase WRITE setUpperCase)

public:
    explicit TDBEdit(QWidget *parent = nullptr);

    void setDataField(TSqlQuery *dataSet, const QString &field);
    TFieldDataLink *dataLink() const { return m_link; }
    bool upperCase() const { return m_upperCase; }
    void setUpperCase(bool on) { m_upperCase = on; }

private:
    void showField();
    void userEdited(const QString &text);

    TFieldDataLink *m_link;
    TMaxCharsValidator *m_validator;
    bool m_upperCase = false;
};
