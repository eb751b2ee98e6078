// The application folder ~/.pavix and its sub-folders, created on first use, and how pavix tells
// its own folders apart so that its file actions never take files from them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pavix {

// ~/.pavix, created with missing parents; its permissions are set to 0755 at every lookup. It
// holds the marker file `.pavix` (kOwnFolderMarker) that names it pavix's own.
std::filesystem::path get_pavix_dir();
// ~/.pavix/workflows, created; 0755 at every lookup.
std::filesystem::path get_workflows_dir();
// ~/.pavix/state, created with default permissions, never changed afterwards.
std::filesystem::path get_state_dir();
// ~/.pavix/logs, created 0700 (the log may quote paths and settings); set to 0700 at every
// lookup.
std::filesystem::path get_logs_dir();

// Permissions are only ever changed on a folder opened without following a symbolic link: a
// link in the folder's place (to a folder elsewhere) is left as it is.
void set_folder_mode(const std::filesystem::path& folder, mode_t mode);

// The first line of the marker file `.pavix` that pavix keeps in its application folder.
inline constexpr std::string_view kOwnFolderMarker =
    "pavix application folder: pavix's file actions never take files from here.";

// Tells pavix's own folders apart, so that file actions never take files from them: the
// application folder of the current home, and any folder holding pavix's marker file (the
// application folder of another home, a copy of one). The application folder's identity is read
// once, when the object is made.
class OwnFolders {
 public:
  OwnFolders();

  // Whether the open folder is one of pavix's own.
  bool is_own(int folder_fd) const;
  // Whether the path is such a folder or lies anywhere below one.
  bool holds(const std::filesystem::path& path) const;

 private:
  bool known_ = false;
  dev_t app_device_ = 0;
  ino_t app_inode_ = 0;
  // Folders already looked at by holds(), and the answer.
  mutable std::unordered_map<std::string, bool> checked_;
};

}  // namespace pavix
