// Folders handled through open descriptors, so that a symbolic link is never followed below the
// folder a caller starts from: opening a folder path one component at a time, listing a folder,
// removing a whole tree.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace pavix {

// Opens the folder `relative` below the open folder `top` one component at a time, never
// following a symbolic link (a link on the way fails); ".." is refused. `shown` names the
// folder in errors. Throws pavix::Error.
UniqueFd open_folder_below(int top, const std::filesystem::path& relative,
                           const std::filesystem::path& shown);

// The names the open listing `dir` holds, "." and ".." left out, in directory order. `error`
// gets the errno value of a listing cut short, 0 when it was read whole.
std::vector<std::string> read_entry_names(DIR* dir, int& error);

// The names in the open folder, "." and ".." left out, in directory order. Throws pavix::Error.
std::vector<std::string> folder_entry_names(int folder, const std::filesystem::path& shown);

// Removes `path` and, for a folder, everything below it. A symbolic link is removed itself,
// never followed, wherever it lies in the tree. Throws pavix::Error.
void remove_tree(const std::filesystem::path& path);

// The same for the entry `name` of the open folder `parent`; `shown` names it in errors.
void remove_tree_at(int parent, const char* name, const std::filesystem::path& shown);

}  // namespace pavix
