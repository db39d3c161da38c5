#pragma once

#include <QStringView>

#include <optional>

// Reads a plain decimal integer: an optional minus sign followed by ASCII digits only, within the
// signed 32-bit range. Leading zeros are allowed ("015" is 15); a plus sign, blanks, a decimal point
// or any other character make the text no integer at all, so stored values are never half-read.
std::optional<int> parseDecimalInteger(QStringView text);
