// The JSON type of the whole code base: insertion-ordered, like the stored files.
#pragma once

#include <nlohmann/json.hpp>

namespace pavix {
using Json = nlohmann::ordered_json;
}
