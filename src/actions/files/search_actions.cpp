// find_files, find_large_files and duplicate_finder_smart: searches of a tree that only read.
#include "actions/files/search_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_times.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/duplicate_finder.hpp"
#include "actions/files/file_records.hpp"
#include "actions/common/report_file.hpp"
#include "formats/csv_writer.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Names of system and application folders and files that exclude_system leaves out.
constexpr std::array<std::string_view, 14> kSystemNames = {
    ".npm",    ".ssh",        ".Trash",    ".cache",     ".local",        ".config",
    ".docker", ".gradle",     ".DS_Store", ".localized", ".zsh_sessions", ".CFUserTextEncoding",
    "Library", "Applications"};

// How much of each file the "content" method compares.
constexpr std::uint64_t kContentHeadBytes = 1024;

// Names match whole and by case: ".Cache" or "Library2" are not system names.
bool is_system_name(std::string_view name) {
  return std::find(kSystemNames.begin(), kSystemNames.end(), name) != kSystemNames.end();
}

// A null setting gives nothing, so its filter is off rather than set to 0, which would be a real
// bound.
std::optional<double> optional_number(const ActionSettings& settings, std::string_view key) {
  if (settings.get(key).is_null()) return std::nullopt;
  return settings.get_number(key);
}

std::optional<std::int64_t> optional_int(const ActionSettings& settings, std::string_view key) {
  if (settings.get(key).is_null()) return std::nullopt;
  return settings.get_int(key);
}

// Whether a is strictly newer than b, seconds first and then nanoseconds; equal times give false,
// so stable_sort keeps such files in their found order.
bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The folder setting, required: the resolved folder, or the failure to return.
struct RequiredFolder {
  fs::path path;
  std::optional<ActionResult> failure;
};

// An empty value fails with "<key> is required". Only existence is checked, so a path to a plain
// file passes, and an error while checking counts as not existing.
RequiredFolder required_folder(const ActionSettings& settings, std::string_view key) {
  RequiredFolder folder;
  const std::string text = settings.get_string(key);
  if (text.empty()) {
    folder.failure = ActionResult::failure(fmt::format("{} is required", key));
    return folder;
  }
  folder.path = resolve_path(text);
  std::error_code ec;
  if (!fs::exists(folder.path, ec)) {
    folder.failure =
        ActionResult::failure(fmt::format("Folder does not exist: {}", folder.path.string()));
  }
  return folder;
}

// Null in the data when no report was written.
Json report_path(const std::optional<fs::path>& path) {
  return path ? Json(path->string()) : Json(nullptr);
}

// Keeps the file's status beside its record so that sorting can use exact sizes and times rather
// than the rounded values in the JSON.
struct FoundFile {
  TreeFile file;
  Json record;
};

Json find_files_record(const TreeFile& file) {
  const struct stat& st = file.status;
  const double size_mb = round_to(size_in_mb(static_cast<std::uint64_t>(st.st_size)), 2);
  const std::string name = file.path.filename().string();
  Json record = Json::object();
  record["file"] = name;
  record["path"] = file.path.string();
  record["size_bytes"] = static_cast<std::uint64_t>(st.st_size);
  record["size_mb"] = size_mb;
  // size_gb comes from the already rounded megabytes, divided by 1024 and rounded again.
  record["size_gb"] = round_to(size_mb / 1024, 2);
  record["extension"] = ascii_lower(last_suffix(name));
  record["type"] = "file";
  record["modified"] = iso_file_time(st.st_mtim);
  // st_ctim is the status-change time, and it is what "created" reports.
  record["created"] = iso_file_time(st.st_ctim);
  record["accessed"] = iso_file_time(st.st_atim);
  return record;
}

}  // namespace

// Gathers the regular files matching name_pattern, drops those failing the hidden, system, depth,
// size and age filters, then sorts and cuts the list to limit.
ActionResult actions::find_files(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string folder_text = settings.get_string("folder", "~/Documents");
  const std::string pattern = settings.get_string("name_pattern", "*");
  const std::optional<double> min_size_mb = optional_number(settings, "min_size_mb");
  const std::optional<double> max_size_mb = optional_number(settings, "max_size_mb");
  const std::optional<double> within_days = optional_number(settings, "modified_within_days");
  const bool recursive = settings.get_bool("recursive", true);
  const std::optional<std::int64_t> max_depth = optional_int(settings, "max_depth");
  const bool exclude_hidden = settings.get_bool("exclude_hidden");
  const bool exclude_system = settings.get_bool("exclude_system");
  const std::string sort_by = settings.get_string("sort_by");
  // A limit of 0 or less keeps every file.
  const std::int64_t limit = settings.get_int("limit");

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
  }

  // max_depth 1 asks for the folder's own entries, which a flat search gives at once.
  const bool whole_tree = recursive && max_depth != 1;
  // Without whole_tree, only the folder's own entries are searched.
  std::vector<TreeFile> entries =
      regular_files_among(glob_with_patterns(folder, pattern, whole_tree));

  const double now = static_cast<double>(std::time(nullptr));
  std::vector<FoundFile> found;
  for (TreeFile& entry : entries) {
    const std::string name = entry.path.filename().string();
    // Only the file's own name is checked, so a visible file inside a hidden folder stays.
    if (exclude_hidden && name.starts_with('.')) continue;
    // Depth counts path parts below the folder: "a.txt" is 1 and "sub/a.txt" is 2, so max_depth 2
    // allows one level of sub-folders and 0 leaves nothing. The system check looks at the
    // top-level folder of a nested file and at every file's own name.
    if (exclude_system || (max_depth && recursive)) {
      const fs::path relative = entry.path.lexically_relative(folder);
      const auto depth = std::distance(relative.begin(), relative.end());
      if (exclude_system &&
          ((depth > 1 && is_system_name(relative.begin()->string())) || is_system_name(name))) {
        continue;
      }
      if (max_depth && recursive && depth > *max_depth) continue;
    }
    const double size_mb = size_in_mb(static_cast<std::uint64_t>(entry.status.st_size));
    if (min_size_mb && size_mb < *min_size_mb) continue;
    if (max_size_mb && size_mb > *max_size_mb) continue;
    // Age in days as a real number: with modified_within_days 7, a file changed 6.5 days ago stays
    // and one changed 7.5 days ago goes. A time in the future gives a negative age and stays.
    if (within_days && (now - seconds_of(entry.status.st_mtim)) / 86400 > *within_days) continue;
    Json record = find_files_record(entry);
    found.push_back(FoundFile{std::move(entry), std::move(record)});
  }

  // Any other sort_by keeps the order in which the files were found.
  if (sort_by == "size") {
    std::stable_sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
      // Exact sizes: the same order as the rounded size_mb, and a true one among files that
      // round alike.
      return a.file.status.st_size > b.file.status.st_size;
    });
  } else if (sort_by == "name") {
    // Byte-wise and case-sensitive, so "B.txt" comes before "a.txt".
    std::stable_sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
      return a.record["file"].get_ref<const std::string&>() <
             b.record["file"].get_ref<const std::string&>();
    });
  } else if (sort_by == "modified") {
    std::stable_sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
      return later(a.file.status.st_mtim, b.file.status.st_mtim);
    });
  }
  // The cut comes after sorting, so it keeps the first files in the chosen order.
  if (limit > 0 && found.size() > static_cast<std::uint64_t>(limit)) {
    found.resize(static_cast<std::size_t>(limit));
  }

  Json records = Json::array();
  for (auto& item : found) records.push_back(std::move(item.record));
  Json data = Json::object();
  data["count"] = records.size();
  data["data"] = std::move(records);
  return ActionResult::ok(
      fmt::format("Found {} files matching criteria", data["count"].get<std::size_t>()), data);
}

// Walks the whole tree for regular files at least min_size_mb in size, keeps the top_n largest,
// prints them, and writes them as CSV when output_file is given.
ActionResult actions::find_large_files(const ActionSettings& settings, ActionContext&,
                                       StateManager&) {
  RequiredFolder folder = required_folder(settings, "folder");
  if (folder.failure) return *folder.failure;
  // The setting as given is kept for the header line, while min_size_mb is its parsed number.
  const Json min_size_setting = settings.get("min_size_mb", Json(100));
  const double min_size_mb = settings.get_number("min_size_mb", 100);
  const std::int64_t top_n = settings.get_int("top_n", 20);
  const std::string output_file = settings.get_string("output_file");

  print_line();
  print_line("  🔍 Large File Finder");
  print_line(
      fmt::format("  Minimum size: {} MB", strip_control_chars(display_form(min_size_setting))));
  print_line();

  // Threshold in bytes: the default 100 gives 104857600, and a file of exactly that size counts.
  const double threshold = min_size_mb * 1024 * 1024;
  std::vector<TreeFile> large;
  for (TreeFile& file : regular_files_of_tree(folder.path)) {
    if (static_cast<double>(file.status.st_size) >= threshold) large.push_back(std::move(file));
  }
  // Largest first; being stable, the sort keeps files of equal size in walk order.
  std::stable_sort(large.begin(), large.end(), [](const TreeFile& a, const TreeFile& b) {
    return a.status.st_size > b.status.st_size;
  });
  // A negative top_n is clamped to 0, which empties the list; a top_n above the count keeps every
  // file.
  large.resize(std::min<std::size_t>(large.size(),
                                     static_cast<std::size_t>(std::max<std::int64_t>(top_n, 0))));

  Json files = Json::array();
  // A header row, then one row per file with the same rounded size text that is printed.
  std::string csv = csv_row({"path", "name", "size_mb"});
  for (std::size_t i = 0; i < large.size(); ++i) {
    const TreeFile& file = large[i];
    const std::string name = file.path.filename().string();
    const double size_mb = round_to(size_in_mb(static_cast<std::uint64_t>(file.status.st_size)), 2);
    print_line(
        fmt::format("  {}. {}: {} MB", i + 1, strip_control_chars(name), float_text(size_mb)));
    Json record = Json::object();
    record["path"] = file.path.string();
    record["name"] = name;
    record["size_mb"] = size_mb;
    record["size_bytes"] = static_cast<std::uint64_t>(file.status.st_size);
    files.push_back(std::move(record));
    csv += csv_row({file.path.string(), name, float_text(size_mb)});
  }

  std::optional<fs::path> written;
  if (!output_file.empty()) {
    // The path returned by the writer is what gets printed and reported.
    written = write_text_report(output_file, csv);
    print_line();
    print_line(fmt::format("  💾 Saved report to {}", strip_control_chars(written->string())));
  }

  Json data = Json::object();
  data["large_files_count"] = files.size();
  data["files"] = std::move(files);
  data["output_file"] = report_path(written);
  return ActionResult::ok(fmt::format("Found {} large file(s)", large.size()), data);
}

// Groups the tree's regular files by a key chosen by method: the full-content digest for "hash",
// the MD5 of the first kContentHeadBytes bytes for "content", and the bare file name otherwise.
// Only keys shared by two or more files are reported.
ActionResult actions::duplicate_finder_smart(const ActionSettings& settings, ActionContext&,
                                             StateManager&) {
  RequiredFolder folder = required_folder(settings, "folder");
  if (folder.failure) return *folder.failure;
  const std::string method = settings.get_string("method", "hash");
  const std::string output_file = settings.get_string("output_file");

  print_line();
  print_line("  🔍 Duplicate Finder");
  print_line(fmt::format("  Method: {}", strip_control_chars(method)));
  print_line();

  // paths and status are parallel: index i describes the same file in both.
  std::vector<fs::path> paths;
  std::vector<struct stat> status;
  for (TreeFile& file : regular_files_of_tree(folder.path)) {
    paths.push_back(std::move(file.path));
    status.push_back(file.status);
  }

  // Group key -> the full paths of its files, in the order the keys were first met.
  std::vector<std::pair<std::string, Json>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  // A key seen for the first time opens a new group at the end, so groups keep the order in which
  // their keys first appear.
  auto add = [&](const std::string& key, const fs::path& path) {
    auto [it, fresh] = group_of.emplace(key, groups.size());
    if (fresh) groups.emplace_back(key, Json::array());
    groups[it->second].second.push_back(path.string());
  };
  if (method == "hash") {
    DuplicateScan scan = find_duplicates(
        std::move(paths), status, DuplicateScanOptions{.log_errors = false, .digests = true});
    // Groups of different contents that share a digest (a crafted collision) share its key.
    std::vector<std::pair<std::string, std::size_t>> members;
    for (const DuplicateGroup& group : scan.groups) {
      if (group.digest.empty()) continue;  // gone since
      for (std::size_t i : group.members) members.emplace_back(group.digest, i);
    }
    // Sorting by file index adds the paths in scan order, so the groups are ordered by their
    // earliest file rather than by the scan's group order.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [digest, i] : members) add(digest, scan.files[i].path);
  } else if (method == "content") {
    // One file under two names (hard links) is no duplicate of itself.
    std::vector<fs::path> distinct;
    // One index per underlying file, so hard links to one file are compared only once.
    for (std::size_t i : first_entry_of_each_file(status)) distinct.push_back(paths[i]);
    // Only the first 1024 bytes are read, so files that share that head but differ later fall into
    // one group; a file that could not be read is left out.
    std::vector<DigestOutcome> heads = md5_digests(distinct, kContentHeadBytes);
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (heads[i].ok()) add(heads[i].hex, distinct[i]);
    }
  } else {
    // Any other method, including an unknown one, groups by bare file name, so same-named files in
    // different folders are grouped whatever their content.
    for (const fs::path& path : paths) add(path.filename().string(), path);
  }
  // A key with one file is no duplicate; the group count and the report cover only what remains.
  std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });

  Json duplicates = Json::object();
  for (auto& [key, members] : groups) duplicates[key] = std::move(members);
  print_line(fmt::format("  Found {} duplicate group(s)", groups.size()));
  std::optional<fs::path> written;
  if (!output_file.empty()) {
    // The report holds the same key-to-paths object as the result data.
    written = write_json_report(output_file, duplicates);
    print_line(fmt::format("  💾 Saved to {}", strip_control_chars(written->string())));
  }

  Json data = Json::object();
  data["duplicate_groups"] = groups.size();
  data["duplicates"] = std::move(duplicates);
  data["output_file"] = report_path(written);
  return ActionResult::ok(fmt::format("Found {} duplicate group(s)", groups.size()), data);
}

}  // namespace pavix
