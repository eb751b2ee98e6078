// JSON read with every number kept exactly as a data file holds it: an integer too large for 64
// bits (which a plain parse would round to a double) becomes a binary value of subtype
// kBigIntegerSubtype holding its digits, so that it can be written back digit for digit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

inline constexpr std::uint64_t kBigIntegerSubtype = 0x42;

// Parses the text with the limits of parse_json_text (size and nesting depth); throws
// pavix::Error naming where and why it failed, without quoting the text.
Json parse_json_exact(std::string_view text);

// Whether the value is such a big integer, and its digits.
bool is_big_integer(const Json& value);
std::string big_integer_digits(const Json& value);

// The value with every big integer turned into the nearest double, as other readers see it.
Json without_big_integers(const Json& value);

}  // namespace pavix
