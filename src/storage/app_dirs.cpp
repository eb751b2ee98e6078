#include "storage/app_dirs.hpp"

#include <sys/stat.h>

#include "util/process_paths.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

fs::path ensure_dir(const fs::path& dir, bool force_0755) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (force_0755) ::chmod(dir.c_str(), 0755);
  return dir;
}

}  // namespace

fs::path get_pavix_dir() {
  return ensure_dir(home_dir() / ".pavix", true);
}

fs::path get_workflows_dir() {
  return ensure_dir(get_pavix_dir() / "workflows", true);
}

fs::path get_state_dir() {
  return ensure_dir(get_pavix_dir() / "state", false);
}

fs::path get_logs_dir() {
  return ensure_dir(get_pavix_dir() / "logs", false);
}

}  // namespace pavix
