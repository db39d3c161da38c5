#pragma once

#include <QLabel>

class TFieldDataLink;
class TSqlQuery;

// A data-aware text: shows a field of the current row, empty for NULL or without a row.
class TDBText : public QLabel
{
    Q_OBJECT

public:
    explicit TDBText(QWidget *parent = nullptr);

    void setDataField(TSqlQuery *dataSet, const QString &field);
    TFieldDataLink *dataLink() const { return m_link; }

private:
    void showField();

    TFieldDataLink *m_link;
};
