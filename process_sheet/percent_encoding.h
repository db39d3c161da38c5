#pragma once

#include <QByteArray>
#include <QString>

// The percent-encoding that the ERP server's update endpoint expects for query values: every byte
// of the UTF-8 text that is a control byte, a blank, non-ASCII or one of "#%&+/:;<=>?@[\]^_`{|}~
// becomes '%' and two upper-case hexadecimal digits; every other byte is copied.
QByteArray percentEncode(const QString &value);

// Decodes an answer of the ERP server: "%" and two hexadecimal digits (either case) become that
// byte; a "%" without two such digits after it is dropped and the characters after it stay; "+"
// stays "+" (it is not a blank here).
QByteArray percentDecode(const QByteArray &encoded);
