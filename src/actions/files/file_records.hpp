// What the search and metadata actions say about a file: its times as local ISO texts, sizes in
// MB and GB rounded as a person reads them, its extension, its ls-style mode, and the regular
// files of a tree with their status.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

// Local time "YYYY-MM-DDTHH:MM:SS.ffffff" to the nearest microsecond (no fraction when it is
// zero).
std::string iso_file_time(const timespec& time);

inline double size_in_mb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1048576.0;
}

// The ten-character mode of an `ls -l` listing: type, then owner, group and others' rwx with
// set-user-ID, set-group-ID and sticky bits (-rwsr-xr-x, drwxrwxrwt).
std::string mode_string(mode_t mode);

// A regular file of a tree, with its status (a symbolic link is not followed, so it is never
// one).
struct TreeFile {
  std::filesystem::path path;
  struct stat status {};
};

// Every regular file at any depth below `folder`, hidden ones included, in the order the walk
// yields them (glob_with_patterns with "*"), folders behind symbolic links not entered.
std::vector<TreeFile> regular_files_of_tree(const std::filesystem::path& folder);

// The same for entries already found (a pattern search): those that are regular files, with
// their status, in order, each path once.
std::vector<TreeFile> regular_files_among(const std::vector<std::filesystem::path>& entries);

}  // namespace pavix
