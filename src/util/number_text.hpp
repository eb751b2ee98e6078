// Figures as reports show them: rounding to a number of decimals the way the printed text
// rounds, shares of a whole, and fixed decimals with thousands separators, all independent of
// the locale. And numbers read out of data text the way a decimal reader reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavix {

// The double nearest to `value` rounded to `decimals` places, rounding the exact binary value
// (ties to even), so that the result prints with `decimals` places as `value` itself does.
double round_to(double value, int decimals);

// part / whole * 100, and 0 for an empty whole (no swap, a pseudo file system).
double percent_of(double part, double whole);

// `value` with `decimals` places and a comma between each group of three integer digits:
// 1234567.891 with 2 decimals is "1,234,567.89".
std::string grouped_fixed(double value, int decimals);

// The number a text of data holds: white space around it, a sign, a fraction, an exponent, the
// words inf, infinity and nan in any case, digits grouped by single underscores (1_000).
// Nothing when the text holds anything else. Writing one back is float_text (display_form.hpp).
std::optional<double> parse_number(std::string_view text);

}  // namespace pavix
