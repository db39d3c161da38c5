#pragma once

#include <QStringList>

// Distinct batch numbers in the plant's two styles ("2401K137", "D24-0612"), sorted, the same on
// every run: the benchmark inputs must not change between runs or machines.
QStringList makeBatchNumbers(int count);
