/*
 * Turns a file-or-folder setting into a list of media inputs, shows file names for console lines,
 * and checks format names before they become file suffixes. media_inputs hands folders to
 * media_files_in and otherwise de-duplicates the single path. media_files_in refuses pavix's own
 * folders through own_folder_problem and runs a non-recursive glob.
 */
#include "actions/media/media_common.hpp"

#include <fmt/format.h>

#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "util/control_chars.hpp"

namespace pavix {
namespace fs = std::filesystem;

std::vector<fs::path> media_files_in(const fs::path& folder, std::string_view patterns) {
  // A folder that own_folder_problem objects to yields an empty list, not an error, so callers
  // report that no files were found.
  if (own_folder_problem(folder)) return {};
  return unique_regular_files(glob_with_patterns(folder, patterns, /*recursive=*/false));
}

std::vector<fs::path> media_inputs(const fs::path& input, std::string_view patterns) {
  std::error_code ec;
  // A missing or unreadable path sets ec, so is_directory is false and the path goes to the
  // single-file branch, where unique_regular_files decides whether it counts.
  if (fs::is_directory(input, ec)) return media_files_in(input, patterns);
  return unique_regular_files({input});
}

std::string shown_name(const fs::path& file) {
  return escape_control_chars(file.filename().string());
}

std::optional<std::string> format_problem(std::string_view key, const std::string& format) {
  // "." and ".." are rejected as well as a NUL; for example "mp3" passes, while "m*3", "a/b" and
  // "mp3,wav" get the message.
  if (!format.empty() && format != "." && format != ".." &&
      format.find_first_of("/,*?[]") == std::string::npos &&
      format.find('\0') == std::string::npos) {
    return std::nullopt;
  }
  return fmt::format("{} must be a file extension without the dot, such as mp3 (got '{}')", key,
                     escape_control_chars(format));
}

std::string with_error_count(std::string message, std::size_t errors) {
  if (errors > 0) message += fmt::format(" ({} errors)", errors);
  return message;
}

}  // namespace pavix
