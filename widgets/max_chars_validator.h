#pragma once

#include <QValidator>

// Accepts a text of at most a number of characters as the database counts them (a character outside
// the Basic Multilingual Plane is one, not two), so that an editor never takes more than its column
// holds. 0 accepts any length. Unlike a line edit's maxLength, it never shortens a text that is set
// from the data.
class TMaxCharsValidator : public QValidator
{
    Q_OBJECT

public:
    explicit TMaxCharsValidator(QObject *parent = nullptr) : QValidator(parent) {}

    int maxChars() const { return m_maxChars; }
    void setMaxChars(int maxChars);

    State validate(QString &input, int &pos) const override;

    static qsizetype charCount(const QString &text);

private:
    int m_maxChars = 0;
};
