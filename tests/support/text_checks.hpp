// Small checks on program output shared by the tests.
#pragma once

#include <string_view>

namespace pavix::testing {

// Whether `piece` occurs in `text`.
inline bool has(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

}  // namespace pavix::testing
