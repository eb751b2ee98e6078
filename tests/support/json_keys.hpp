// The keys of a JSON record in their order, for tests that hold a record's key order.
#pragma once

#include <string>
#include <vector>

#include "util/json.hpp"

namespace pavix::testing {

inline std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

}  // namespace pavix::testing
