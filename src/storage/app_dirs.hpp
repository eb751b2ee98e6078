// The application folder ~/.pavix and its sub-folders, created on first use.
#pragma once

#include <filesystem>

namespace pavix {

// ~/.pavix, created with missing parents; its permissions are set to 0755 at every lookup.
std::filesystem::path get_pavix_dir();
// ~/.pavix/workflows, created; 0755 at every lookup.
std::filesystem::path get_workflows_dir();
// ~/.pavix/state, created with default permissions, never changed afterwards.
std::filesystem::path get_state_dir();
// ~/.pavix/logs, created with default permissions, never changed afterwards.
std::filesystem::path get_logs_dir();

}  // namespace pavix
