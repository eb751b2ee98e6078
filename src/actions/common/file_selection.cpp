/*
 * Picks the files a file action works on: previous_or_searched_files takes the previous step's
 * list through previous_data_files when one is handed on, else searches the resolved folder by
 * pattern, and both ways end in unique_regular_files_with_status. That last step reads each path's
 * status in parallel, drops anything that is not a regular file once links are followed, and keeps
 * one path per device and inode. Pavix's own folders are kept out in both ways: by filtering the
 * list, or by refusing the searched folder.
 */
#include "actions/common/file_selection.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <unordered_map>
#include <utility>

#include "actions/common/path_helpers.hpp"
#include "engine/action_settings.hpp"
#include "storage/app_dirs.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"
#include "util/path_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Only a leading "~" or "~user" is expanded; empty text and any other text come back as they
// stand. For "~user/docs/a.txt" the head is "~user", and the result is that home joined with
// "docs/a.txt".
fs::path expand_user(const std::string& text) {
  if (text.empty() || text.front() != '~') return text;
  std::size_t slash = text.find('/');
  std::string head = text.substr(0, slash);
  // resolve_path expands "~" and "~user" the same way; only the head is handed to it, so no
  // placeholder or folder-name rule touches the rest.
  fs::path home = resolve_path(head);
  return slash == std::string::npos ? home : home / text.substr(slash + 1);
}

}  // namespace

// A name that is not UTF-8 travels in the stored form of a path (see path_text).
std::string previous_entry_path(const Json& entry) {
  // A text entry is the path itself. In a record the keys are tried in this order, and a key whose
  // value is empty or not text is passed over.
  if (entry.is_string()) return path_from_stored_text(entry.get<std::string>()).native();
  if (!entry.is_object()) return {};
  for (const char* key : {"path", "file", "name"}) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return path_from_stored_text(it->get<std::string>()).native();
    }
  }
  return {};
}

fs::path expand_previous_path(const std::string& text) {
  // Unlike previous_data_files, links are not resolved here, and a failure of fs::absolute throws
  // instead of skipping the entry.
  return fs::absolute(expand_user(text));
}

PreviousFiles previous_data_files(const ActionSettings& settings) {
  PreviousFiles result;
  // Without the setting, or when data is not a non-empty list, used stays false and the caller
  // searches the folder instead.
  if (!settings.get_bool("use_previous_data")) return result;
  Json data = settings.get("data");
  if (!data.is_array() || data.empty()) return result;
  // From here on used is true even if every entry is dropped, so the result is an empty list
  // rather than a folder search.
  result.used = true;
  std::vector<fs::path> candidates;
  for (const Json& entry : data) {
    std::string text = previous_entry_path(entry);
    if (text.empty()) continue;
    std::error_code ec;
    fs::path path = fs::absolute(expand_user(text), ec);
    // An entry that cannot be made absolute or canonical is skipped rather than failing the whole
    // list.
    if (ec) continue;
    path = fs::weakly_canonical(path, ec);
    if (ec) continue;
    candidates.push_back(std::move(path));
  }
  // Files inside pavix's own folders are never an action's input, wherever the list came from.
  OwnFolders own;
  // The folder holding each file is tested, not the file itself.
  std::erase_if(candidates, [&](const fs::path& path) { return own.holds(path.parent_path()); });
  UniqueFiles unique = unique_regular_files_with_status(std::move(candidates));
  result.files = std::move(unique.files);
  result.status = std::move(unique.status);
  return result;
}

std::optional<std::string> own_folder_problem(const fs::path& folder) {
  if (!OwnFolders().holds(folder)) return std::nullopt;
  return fmt::format("{} is pavix's own folder: file actions never take files from it",
                     folder.string());
}

SelectedFiles previous_or_searched_files(const ActionSettings& settings,
                                         const std::string& folder_text,
                                         const std::string& patterns,
                                         std::string_view missing_message) {
  SelectedFiles selected;
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    selected.files = std::move(previous.files);
    selected.status = std::move(previous.status);
    return selected;
  }
  // The folder is resolved only when there is no previous data, so the folder setting plays no
  // part then.
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  // A failed exists check (ec set) also counts as a missing folder.
  if (!fs::exists(folder, ec)) {
    selected.error = fmt::format("{}: {}", missing_message, folder.string());
    return selected;
  }
  if (auto problem = own_folder_problem(folder)) {
    selected.error = std::move(problem);
    return selected;
  }
  UniqueFiles unique =
      unique_regular_files_with_status(glob_with_patterns(folder, patterns, /*recursive=*/true));
  selected.files = std::move(unique.files);
  selected.status = std::move(unique.status);
  return selected;
}

UniqueFiles unique_regular_files_with_status(std::vector<fs::path> paths) {
  // Each parallel task writes only its own index, so the two vectors need no lock. The flags are
  // char, not vector<bool>, so that writes to neighbouring flags never share one word.
  std::vector<struct stat> status(paths.size());
  std::vector<char> regular(paths.size(), 0);
  parallel_for(paths.size(), [&]() -> IndexTask {
    return [&](std::size_t i) {
      // stat follows links, so a link to a regular file counts as regular and carries its target's
      // status; a path whose stat fails counts as not regular.
      regular[i] = ::stat(paths[i].c_str(), &status[i]) == 0 && S_ISREG(status[i].st_mode);
    };
  });
  auto is_link = [](const fs::path& path) {
    struct stat own {};
    return ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  };
  UniqueFiles out;
  out.files.reserve(paths.size());
  out.status.reserve(paths.size());
  std::unordered_map<FileId, std::size_t, FileIdHash> seen;
  seen.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!regular[i]) continue;
    // The map holds the index in out.files of the first path met for each file, so a later name
    // for the same file can take that slot.
    auto [it, fresh] = seen.emplace(FileId{status[i].st_dev, status[i].st_ino}, out.files.size());
    if (fresh) {
      out.files.push_back(std::move(paths[i]));
      out.status.push_back(status[i]);
    } else if (is_link(out.files[it->second]) && !is_link(paths[i])) {
      // A link and its target: keep the file's own name, in the link's place.
      out.files[it->second] = std::move(paths[i]);
    }
  }
  return out;
}

std::vector<fs::path> unique_regular_files(std::vector<fs::path> paths) {
  return unique_regular_files_with_status(std::move(paths)).files;
}

}  // namespace pavix
