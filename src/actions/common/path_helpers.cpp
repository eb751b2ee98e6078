/*
 * Turns path settings into paths and lists the entries that match wildcard patterns. resolve_path
 * works on the text's components: it substitutes the placeholders, expands "~" or "~user", maps a
 * home-folder shortcut, and tries the iCloud Drive mirror for a missing absolute path. Both glob
 * functions build SearchRules once and hand them to the recursive collect_matches, which applies
 * pavix's own folders and the hidden home entries at every level.
 */
#include "actions/common/path_helpers.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>

#include <array>
#include <ctime>

#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Splits a path text into its components: repeated separators, "." components and a trailing
// separator disappear; ".." stays.
std::vector<std::string> path_components(std::string_view text) {
  // Example: "a//./b/" gives {"a", "b"}, while "../x" keeps ".." as its own component.
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t slash = text.find('/', i);
    std::string_view piece =
        text.substr(i, slash == std::string_view::npos ? text.npos : slash - i);
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return parts;
}

fs::path join_components(bool absolute, const std::vector<std::string>& parts,
                         std::size_t from = 0) {
  // A root "/" prefix is kept even with no parts. Otherwise an empty result becomes "." so that
  // callers never get an empty path.
  fs::path path = absolute ? fs::path("/") : fs::path();
  for (std::size_t i = from; i < parts.size(); ++i) path /= parts[i];
  if (path.empty()) path = ".";
  return path;
}

fs::path user_home(std::string_view user) {
  // A bare "~" means the current home folder rather than a password-database lookup.
  if (user.empty()) return home_dir();
  std::string name(user);
  std::array<char, 16384> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup and an unknown name are both reported as an unknown user.
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    throw Error(fmt::format("unknown user in path: ~{}", name));
  }
  return found->pw_dir;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kHomeFolders = {{
    {"documents", "Documents"},
    {"downloads", "Downloads"},
    {"desktop", "Desktop"},
    {"pictures", "Pictures"},
    {"music", "Music"},
    {"videos", "Videos"},
    {"movies", "Movies"},
}};

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A missing absolute path under the home folder's Documents, Desktop or Downloads may live in
// the iCloud Drive folder instead, which mirrors those three folders.
std::optional<fs::path> icloud_fallback(const fs::path& path) {
  std::vector<std::string> parts = path_components(path.string());
  std::vector<std::string> home = path_components(home_dir().string());
  // There must be at least one component beyond the home folder, so that its first component can
  // be compared to the mirrored names.
  if (parts.size() + 1 <= 2 || parts.size() <= home.size()) return std::nullopt;
  for (std::size_t i = 0; i < home.size(); ++i) {
    if (parts[i] != home[i]) return std::nullopt;
  }
  const std::string& first = parts[home.size()];
  for (std::string_view folder : {"Documents", "Desktop", "Downloads"}) {
    if (first != folder) continue;
    fs::path candidate = home_dir() / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
    // Example: with home /Users/a, /Users/a/Documents/x maps to the mirror folder under Library,
    // followed by Documents/x.
    for (std::size_t i = home.size(); i < parts.size(); ++i) candidate /= parts[i];
    if (exists_no_follow(candidate)) {
      logger().info("Found folder in iCloud Drive: {}", candidate.string());
      return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_patterns(std::string_view patterns) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t comma = patterns.find(',');
    // Blanks around each piece are trimmed. An empty piece, as in "a,,b" or a trailing comma, is
    // refused rather than skipped.
    std::string_view piece = trim_blanks(patterns.substr(0, comma));
    if (piece.empty())
      throw Error(fmt::format("Invalid file pattern '{}': empty pattern", patterns));
    pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    patterns.remove_prefix(comma + 1);
  }
  return pieces;
}

// What every search leaves out: pavix's own folders (its application folder and any folder
// holding its marker), and, in a search rooted at the home folder itself, the hidden entries at
// the top (~/.ssh, ~/.config, the dotfiles) unless the pattern names hidden entries.
struct SearchRules {
  OwnFolders own;
  bool rooted_at_home = false;
};

void collect_matches(const fs::path& folder, const std::string& pattern, bool recursive,
                     const SearchRules& rules, bool top, std::vector<fs::path>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;  // missing or unreadable: nothing below it matches
  // The check is repeated in every opened folder, so a sub-folder that is pavix's own is left out
  // with everything below it.
  if (rules.own.is_own(::dirfd(dir))) {
    ::closedir(dir);
    return;
  }
  // This applies only at the top level, so hidden entries deeper down are still searched.
  const bool skip_hidden = top && rules.rooted_at_home && !pattern.starts_with('.');
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (skip_hidden && name.front() == '.') continue;
    fs::path path = folder / name;
    bool is_dir = false;
    if (recursive) {
      is_dir = entry->d_type == DT_DIR;
      // The file system did not give a type, so lstat is used; it keeps a symbolic link from
      // counting as a folder.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
    }
    // No flags are passed, so a leading dot needs no explicit match.
    if (::fnmatch(pattern.c_str(), entry->d_name, 0) == 0) {
      // A match that is not a folder is listed and the loop moves on. A matching folder is listed
      // and then also walked below.
      if (!is_dir) {
        out.push_back(std::move(path));
        continue;
      }
      out.push_back(path);
    }
    // Walk each sub-folder right after its own entry, so that a tree lists depth-first in
    // directory order; symbolic links (DT_LNK) are never entered.
    if (is_dir) collect_matches(path, pattern, true, rules, false, out);
  }
  ::closedir(dir);
}

}  // namespace

bool is_home_folder(const fs::path& folder) {
  struct stat a {};
  struct stat b {};
  // stat follows links, so a link to the home folder counts as the home folder.
  return ::stat(folder.c_str(), &a) == 0 && ::stat(home_dir().c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string substitute_variables(std::string_view text) {
  std::string out(text);
  // Text without any brace skips the clock read and all the replacements.
  if (out.find('{') == std::string::npos) return out;
  Clock::time_point now = Clock::now();
  const std::pair<std::string_view, std::string> values[] = {
      {"{date}", local_strftime(now, "%Y-%m-%d")},
      {"{time}", local_strftime(now, "%H-%M-%S")},
      {"{datetime}", local_strftime(now, "%Y-%m-%d_%H-%M-%S")},
      {"{timestamp}",
       std::to_string(
           std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())},
      {"{year}", local_strftime(now, "%Y")},
      {"{month}", local_strftime(now, "%m")},
      {"{day}", local_strftime(now, "%d")},
  };
  for (const auto& [placeholder, value] : values) replace_all(out, placeholder, value);
  return out;
}

Json substitute_variables(const Json& value) {
  // Only strings are substituted; numbers, objects and other values come back unchanged.
  if (!value.is_string()) return value;
  return substitute_variables(std::string_view(value.get_ref<const std::string&>()));
}

fs::path resolve_path(std::string_view text) {
  std::string substituted = substitute_variables(text);
  bool absolute = !substituted.empty() && substituted.front() == '/';
  std::vector<std::string> parts = path_components(substituted);

  fs::path path;
  // "~" is expanded only at the start of a relative text. Example: "~bob/x" gives bob's home
  // folder followed by x.
  if (!absolute && !parts.empty() && parts.front().front() == '~') {
    fs::path home = user_home(std::string_view(parts.front()).substr(1));
    path = home;
    for (std::size_t i = 1; i < parts.size(); ++i) path /= parts[i];
  } else {
    path = join_components(absolute, parts);
  }

  // Shortcuts are checked only for paths that are still relative, and are matched
  // case-insensitively. "Downloads/x" and "downloads/x" both become the home Downloads folder
  // followed by x.
  if (path.is_relative() && !parts.empty()) {
    std::string first = ascii_lower(parts.front());
    for (const auto& [shortcut, folder] : kHomeFolders) {
      if (first == shortcut) {
        path = home_dir() / folder;
        for (std::size_t i = 1; i < parts.size(); ++i) path /= parts[i];
        return path;
      }
    }
    return path;
  }

  // The existence check does not follow links, so a dangling link counts as present and gets no
  // fallback.
  if (path.is_absolute() && !exists_no_follow(path)) {
    if (auto found = icloud_fallback(path)) return *found;
  }
  return path;
}

std::vector<fs::path> glob_with_patterns(const fs::path& folder, std::string_view patterns,
                                         bool recursive) {
  std::vector<std::string> pieces = split_patterns(patterns);
  SearchRules rules{OwnFolders(), is_home_folder(folder)};
  std::vector<fs::path> matches;
  // A root that is pavix's own folder, or lies inside one, yields nothing before any folder is
  // opened.
  if (rules.own.holds(folder)) return matches;
  for (const auto& pattern : pieces)
    collect_matches(folder, pattern, recursive, rules, true, matches);
  return matches;
}

std::vector<fs::path> glob_one_pattern(const fs::path& folder, const std::string& pattern,
                                       bool recursive) {
  SearchRules rules{OwnFolders(), is_home_folder(folder)};
  std::vector<fs::path> matches;
  if (rules.own.holds(folder)) return matches;
  collect_matches(folder, pattern, recursive, rules, true, matches);
  return matches;
}

}  // namespace pavix
