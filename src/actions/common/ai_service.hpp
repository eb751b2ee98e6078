// What actions that call the AI service themselves share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavix {

// Why the AI service cannot be reached from this installation (its client, the net module, is
// missing), in a message saying what it is required for; nothing when it can.
std::optional<std::string> missing_ai_client(std::string_view purpose);

}  // namespace pavix
