#pragma once

#include <QByteArray>
#include <QString>

// The percent-encoding that the ERP server's update endpoint expects for query values: every byte
// of the UTF-8 text that is a control byte, a blank, non-ASCII or one of "#%&+/:;<=>?@[\]^_`{|}~
// becomes '%' and two upper-case hexadecimal digits; every other byte is copied.
QByteArray percentEncode(const QString &value);

// What becomes of a "%" without two hexadecimal digits after it: the program drops it when it reads
// the ERP's answer; the ERP's own side (and so its emulator) keeps it, as PHP's decoding does.
enum class LonePercent { Drop, Keep };

// "%" and two hexadecimal digits (either case) become that byte; a lone "%" as lone says, the
// characters after it stay; "+" stays "+" (it is not a blank here).
QByteArray percentDecode(const QByteArray &encoded, LonePercent lone = LonePercent::Drop);
