// The rules every file action shares: which files a step works on, how a clashing name is
// made free, and moves and copies that never replace an existing file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

class ActionSettings;

// The previous step's files: when use_previous_data is set and `data` is a non-empty list, its
// entries (path texts, or records with a non-empty `path`, `file` or `name`) expanded for "~",
// made absolute with symbolic links resolved, keeping only existing regular files, each once.
// `used` tells whether the previous data was taken at all (false: search the folder instead).
struct PreviousFiles {
  bool used = false;
  std::vector<std::filesystem::path> files;
};
PreviousFiles previous_data_files(const ActionSettings& settings);

// The files a file action works on: the previous step's files when it hands any on, else the
// regular files matching the comma-separated patterns anywhere below the resolved folder, each
// once. `error` is "<missing_message>: <folder>" when that folder does not exist.
struct SelectedFiles {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;
};
SelectedFiles previous_or_searched_files(const ActionSettings& settings,
                                         const std::string& folder_text,
                                         const std::string& patterns,
                                         std::string_view missing_message);

// `<stem>_<n><ext>` for n = 1, 2, ... in the target's folder, the first that does not exist;
// the target itself when it is free. <ext> is the last suffix only ("backup.tar_1.gz"), and a
// name that starts with its only dot has none (".bashrc_1").
std::filesystem::path free_name(const std::filesystem::path& target);

// Moves `source` to `target` without ever replacing an existing file: when `target` is taken
// (also by a race), the next free name is claimed. Across file systems the file is copied with
// its permission bits and timestamps, then the source removed; a partial copy is removed on
// failure. Returns the path the file arrived at. Throws pavix::Error.
std::filesystem::path move_file_no_replace(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// Moves `source` to exactly `target` unless something exists there; returns false (nothing
// changed) when the name is taken. Across file systems: copy with metadata, then remove.
bool move_file_if_free(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies data, permission bits and access/modification times to a free name at or after
// `target` (never replacing a file). Returns the path of the copy. Throws pavix::Error.
std::filesystem::path copy_file_no_replace(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// Regular files only, in order, each once (a file listed twice, or a link and its target).
std::vector<std::filesystem::path> unique_regular_files(
    const std::vector<std::filesystem::path>& paths);

}  // namespace pavix
