// Unicode letter case and digits for the data actions, through ICU (linked into the data module
// only): full case mappings, so ß upper-cases to SS and İ lower-cases to i̇.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);
// Every letter that starts the text or follows a character that is not a letter takes its
// title-case form (o'neil gives O'Neil, 3rd gives 3Rd), every other letter its lower-case form.
std::string title_case(std::string_view text);

// The decimal digits of the text (of any script), in order.
std::string decimal_digits(std::string_view text);
// How many decimal digits the text holds.
std::size_t count_decimal_digits(std::string_view text);

}  // namespace pavix
