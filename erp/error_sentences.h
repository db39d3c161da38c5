#pragma once

#include "database/db_error.h"

#include <QString>

#include <functional>

class QSqlField;

// One plain Chinese sentence for the errors the plant's staff meet most (a duplicate, a value that
// does not fit, is missing or is of the wrong kind, the server out of reach, a wrong login, a row
// locked by someone else), put before
// the error's own text: the sentence tells the user what happened, the server's text stays for the
// administrator.

// What the program knows of a field that an error names.
struct TFieldFacts
{
    QString label;    // its caption (纸管颜色代码); empty: not known
    int maxChars = 0; // the most characters a text field holds; 0: not known
    QString range;    // the values a number field holds ("0 到 65535"); empty: not known
};

// What the caller knows beyond the error itself (a data set knows its fields and the refused row).
struct TErrorContext
{
    // The facts of a column by its name.
    std::function<TFieldFacts(const QString &column)> field;
    // For a duplicate: the column of the refused row that holds the value; empty when none does.
    std::function<QString(const QString &value)> columnHolding;
};

// The sentence for a server or client-library error number and the server's text; empty for the
// numbers the table does not know.
QString errorSentence(int code, const QString &serverText, const TDbServer &server, const TErrorContext &context = {});
// The sentence, then on the next line the error's own text; the text alone when there is no sentence.
// A connect that ran out of its time-out gets a sentence of its own, whatever its number.
QString plainErrorText(const EDatabaseError &error, const TErrorContext &context = {});
// plainErrorText() of a database error, the message of the program's other errors, what() of any other.
QString plainExceptionText(const std::exception &error);
// plainExceptionText() of the exception being handled when it is a database error, else its text (call
// from a catch block).
QString currentPlainErrorText();

// The facts a result column gives: its range for a number column, its length for a text column.
// The client library gives a text column's length in bytes of the connection's character set
// (charset as in the settings); a set it does not know leaves the length unknown.
TFieldFacts fieldFacts(const QSqlField &field, const QString &label, const QString &charset);

// The ERP's HTTP service: no answer within the time-out after the request went out (the ERP may have
// applied it), and an answer that refuses the update with its reason.
QString erpNoAnswerSentence(int seconds);
QString erpRefusedSentence(const QString &reason);
