#pragma once

#include <QCheckBox>

class TFieldDataLink;
class TSqlQuery;

// A data-aware check box: ticked when the field holds "1", blank otherwise; a click stores 1 or 0.
class TDBCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit TDBCheckBox(QWidget *parent = nullptr);

    void setDataField(TSqlQuery *dataSet, const QString &field);
    TFieldDataLink *dataLink() const { return m_link; }

private:
    void showField();

    TFieldDataLink *m_link;
};
