#include "config/deployment_settings.hpp"

#include <cstdlib>

#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace fs = std::filesystem;

fs::path deployment_settings_path() {
  if (const char* file = std::getenv("PAVIX_DEPLOYMENT_FILE"); file && *file) return file;
  return executable_path().parent_path().parent_path() / "share" / "pavix" / "deployment.json";
}

std::string deployment_setting(std::string_view key) {
  fs::path path = deployment_settings_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  try {
    Json settings = read_json_file(path);
    if (!settings.is_object()) return {};
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return {};
    return it->get<std::string>();
  } catch (const std::exception& e) {
    logger().error("Error reading deployment settings {}: {}", path.string(), e.what());
    return {};
  }
}

}  // namespace pavix
