// File names made from cell values for data_split.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// The value with every character dropped that is not a letter, digit, underscore, white space or
// hyphen, trimmed, and every run of hyphens and white space made one hyphen ("New York/NJ" gives
// "New-YorkNJ").
std::string clean_split_value(std::string_view value);

}  // namespace pavix
