// Which files a file action works on: the files the previous step handed on, or those a
// pattern search of a folder finds.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

// A previous-step path: "~" and "~user" expanded (no placeholder or folder-name rule), made
// absolute against the working folder.
std::filesystem::path expand_previous_path(const std::string& text);

// The previous step's files: when use_previous_data is set and `data` is a non-empty list, its
// entries (path texts, or records with a non-empty `path`, `file` or `name`) expanded for "~",
// made absolute with symbolic links resolved, keeping only existing regular files, each once,
// and none inside pavix's own folders (OwnFolders).
// `used` tells whether the previous data was taken at all (false: search the folder instead).
struct PreviousFiles {
  bool used = false;
  std::vector<std::filesystem::path> files;
  // The status of each file (links followed), in the same order.
  std::vector<struct stat> status;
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
  // The status of each file (links followed), in the same order: what the files were found as.
  std::vector<struct stat> status;
  std::optional<std::string> error;
};
SelectedFiles previous_or_searched_files(const ActionSettings& settings,
                                         const std::string& folder_text,
                                         const std::string& patterns,
                                         std::string_view missing_message);

// Regular files only, in order, each once (a file listed twice, hard links, or a link and its
// target, where the file's own name is kept), with their status (links followed). The status is
// read once per path, over the processors.
struct UniqueFiles {
  std::vector<std::filesystem::path> files;
  std::vector<struct stat> status;
};
UniqueFiles unique_regular_files_with_status(std::vector<std::filesystem::path> paths);

// The same without the status.
std::vector<std::filesystem::path> unique_regular_files(std::vector<std::filesystem::path> paths);

// One file, whatever name it goes by: its device and inode.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<ino_t>{}(id.inode) * 31 + std::hash<dev_t>{}(id.device);
  }
};

}  // namespace pavix
