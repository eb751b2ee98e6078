#include "actions/common/ai_service.hpp"

#include <fmt/format.h>

#include "engine/modules.hpp"

namespace pavix {

std::optional<std::string> missing_ai_client(std::string_view purpose) {
  auto problem = ModuleLoader::instance().problem(Module::net);
  if (!problem) return std::nullopt;
  return fmt::format("The AI service client is required {} but it is not installed: {}", purpose,
                     problem->message());
}

}  // namespace pavix
