#pragma once

#include <QComboBox>

class TFieldDataLink;
class TMaxCharsValidator;
class TSqlQuery;

// A data-aware combo box: free typing or choosing from its drop-down list; what is typed or chosen
// is stored in the field at once (the data set goes into edit state first). Signals when the user
// has finished editing and when an entry was chosen from the list. Takes no more characters than
// the field's column holds.
class TDBComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit TDBComboBox(QWidget *parent = nullptr);

    void setDataField(TSqlQuery *dataSet, const QString &field);
    TFieldDataLink *dataLink() const { return m_link; }
    // Replaces the drop-down entries; the shown text and the field stay as they are.
    void setItems(const QStringList &items);
    QStringList items() const;

signals:
    // The user left the edit or pressed Enter.
    void editingDone();
    // The user chose an entry of the drop-down list.
    void selected();

private:
    void showField();
    void userEdited(const QString &text);
    void userChose(int index);

    TFieldDataLink *m_link;
    TMaxCharsValidator *m_validator;
};
