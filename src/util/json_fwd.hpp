#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pavix {
using Json = nlohmann::ordered_json;
}
