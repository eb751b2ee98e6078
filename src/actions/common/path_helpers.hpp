// How a folder or file setting becomes a path, and how comma-separated wildcard patterns match.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

// Replaces {date} {time} {datetime} {timestamp} {year} {month} {day} (case-sensitive, the clock
// read once) by the local date and time; any other text in braces stays.
std::string substitute_variables(std::string_view text);
// The same for a JSON value: text is substituted, anything else returned unchanged.
Json substitute_variables(const Json& value);

// Placeholders, then "~" / "~user", then the home-folder shortcuts ("downloads/x" is
// ~/Downloads/x), then the iCloud Drive fallback for a missing absolute path. The result is not
// made canonical. Throws pavix::Error for "~user" naming an unknown user.
std::filesystem::path resolve_path(std::string_view text);

// Whether `folder` is the home folder itself (the same folder, by device and inode).
bool is_home_folder(const std::filesystem::path& folder);

// Entries of `folder` (and, recursive, of every folder below it, not entering symbolic links or
// unreadable folders) whose names match one of the comma-separated shell patterns, pattern by
// pattern, in the order the file system lists them. Case-sensitive; "*" also matches names that
// begin with a dot. A missing folder gives an empty list; an empty piece throws pavix::Error.
// pavix's own folders (OwnFolders) are never searched, nor is anything inside them; a search
// rooted at the home folder itself passes over the hidden entries at its top (~/.ssh, the
// dotfiles) unless the pattern begins with a dot.
std::vector<std::filesystem::path> glob_with_patterns(const std::filesystem::path& folder,
                                                      std::string_view patterns,
                                                      bool recursive = false);

// The same for one pattern taken as a whole (commas are part of it).
std::vector<std::filesystem::path> glob_one_pattern(const std::filesystem::path& folder,
                                                    const std::string& pattern,
                                                    bool recursive = false);

}  // namespace pavix
