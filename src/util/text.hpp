// Small text helpers with no locale involved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pavix {

std::string ascii_lower(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
bool contains(std::string_view text, std::string_view piece);

// The text without white space (blank, tab, line ends, form feed, vertical tab) at either end.
std::string_view trim_blanks(std::string_view text);

// Replaces every occurrence of `from` (not empty), scanning on after each replacement, so a
// replacement is never searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace pavix
