// The words PCRE2 has for one of its error codes.
#pragma once

#include <string>

namespace pavix {

std::string pcre2_error_message(int code);

}  // namespace pavix
