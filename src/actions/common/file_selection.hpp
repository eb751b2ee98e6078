// Which files a file action works on: the files the previous step handed on, or those a
// pattern search of a folder finds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

class ActionSettings;

// The path text of one previous-step entry: the entry itself when it is text, else the first
// non-empty `path`, `file` or `name` of a record; empty when there is none.
std::string previous_entry_path(const Json& entry);

// The previous step's files: when use_previous_data is set and `data` is a non-empty list, its
// entries (path texts, or records with a non-empty `path`, `file` or `name`) expanded for "~",
// made absolute with symbolic links resolved, keeping only existing regular files, each once,
// and none inside pavix's own folders (OwnFolders).
// `used` tells whether the previous data was taken at all (false: search the folder instead).
struct PreviousFiles {
  bool used = false;
  std::vector<std::filesystem::path> files;
};
PreviousFiles previous_data_files(const ActionSettings& settings);

// The refusal of a folder that is (or lies inside) one of pavix's own folders, which file actions
// never take files from; nothing for any other folder.
std::optional<std::string> own_folder_problem(const std::filesystem::path& folder);

// The files a file action works on: the previous step's files when it hands any on, else the
// regular files matching the comma-separated patterns anywhere below the resolved folder, each
// once. `error` is "<missing_message>: <folder>" when that folder does not exist, and says so
// when it is (or lies inside) one of pavix's own folders.
struct SelectedFiles {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;
};
SelectedFiles previous_or_searched_files(const ActionSettings& settings,
                                         const std::string& folder_text,
                                         const std::string& patterns,
                                         std::string_view missing_message);

// Regular files only, in order, each once (a file listed twice, or a link and its target).
std::vector<std::filesystem::path> unique_regular_files(
    const std::vector<std::filesystem::path>& paths);

}  // namespace pavix
