// Figures as reports show them: rounding to a number of decimals the way the printed text
// rounds, shares of a whole, and fixed decimals with thousands separators, all independent of
// the locale.
#pragma once

#include <string>

namespace pavix {

// The double nearest to `value` rounded to `decimals` places, rounding the exact binary value
// (ties to even), so that the result prints with `decimals` places as `value` itself does.
double round_to(double value, int decimals);

// part / whole * 100, and 0 for an empty whole (no swap, a pseudo file system).
double percent_of(double part, double whole);

// `value` with `decimals` places and a comma between each group of three integer digits:
// 1234567.891 with 2 decimals is "1,234,567.89".
std::string grouped_fixed(double value, int decimals);

}  // namespace pavix
