#include "actions/common/file_selection.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <map>

#include "actions/common/path_helpers.hpp"
#include "engine/action_settings.hpp"
#include "storage/app_dirs.hpp"
#include "util/json.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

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

std::string previous_entry_path(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (!entry.is_object()) return {};
  for (const char* key : {"path", "file", "name"}) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

PreviousFiles previous_data_files(const ActionSettings& settings) {
  PreviousFiles result;
  if (!settings.get_bool("use_previous_data")) return result;
  Json data = settings.get("data");
  if (!data.is_array() || data.empty()) return result;
  result.used = true;
  std::vector<fs::path> candidates;
  for (const Json& entry : data) {
    std::string text = previous_entry_path(entry);
    if (text.empty()) continue;
    std::error_code ec;
    fs::path path = fs::absolute(expand_user(text), ec);
    if (ec) continue;
    path = fs::weakly_canonical(path, ec);
    if (ec) continue;
    candidates.push_back(std::move(path));
  }
  // Files inside pavix's own folders are never an action's input, wherever the list came from.
  OwnFolders own;
  std::erase_if(candidates, [&](const fs::path& path) { return own.holds(path.parent_path()); });
  result.files = unique_regular_files(candidates);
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
    return selected;
  }
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    selected.error = fmt::format("{}: {}", missing_message, folder.string());
    return selected;
  }
  if (auto problem = own_folder_problem(folder)) {
    selected.error = std::move(problem);
    return selected;
  }
  selected.files = unique_regular_files(glob_with_patterns(folder, patterns, /*recursive=*/true));
  return selected;
}

std::vector<fs::path> unique_regular_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  std::vector<bool> via_link;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    struct stat own {};
    bool is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    auto [it, fresh] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), out.size());
    if (fresh) {
      out.push_back(path);
      via_link.push_back(is_link);
    } else if (via_link[it->second] && !is_link) {
      // A link and its target: keep the file's own name, in the link's place.
      out[it->second] = path;
      via_link[it->second] = false;
    }
  }
  return out;
}

}  // namespace pavix
