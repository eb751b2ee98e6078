// organize_by_date, organize_by_type, organize_by_size and organize_by_name_pattern: each files
// the files of a folder (or of the previous step) into sub-folders chosen by one rule.
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "actions/common/file_times.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/sizes.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/organize_common.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
using organize::CategoryTable;
using organize::FilePlacer;
using organize::OrganizeOutcome;

namespace {

// Indexed by tm_mon, which runs from 0 for January to 11 for December.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// The date folder of a file relative to its base: 2024/03, 2024/03-March or 2024/03/15.
std::string date_folder(const fs::path& file, const std::string& format,
                        const std::string& date_source) {
  // "modified" and "created" pick those times. Any other date_source value uses the access time.
  const FileTimes times = read_file_times(file);
  const timespec& when = date_source == "modified"  ? times.modified
                         : date_source == "created" ? times.created()
                                                    : times.accessed;
  const std::time_t seconds = when.tv_sec;
  std::tm local{};
  // Converts in the local time zone, so a file near midnight can fall on either day depending on
  // the machine's zone.
  if (!::localtime_r(&seconds, &local)) throw Error("cannot convert the file's date");
  // Example: 2024-03-15 gives tm_year 124 and tm_mon 2, so year 2024 and month 3.
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  if (format == "YYYY/MM") return fmt::format("{:04}/{:02}", year, month);
  if (format == "YYYY/MM-Name")
    return fmt::format("{:04}/{:02}-{}", year, month, kMonthNames[local.tm_mon]);
  // Any format other than the two above gives the day form, for example 2024/03/15.
  return fmt::format("{:04}/{:02}/{:02}", year, month, local.tm_mday);
}

// The folder the category, size or pattern folders go into for one file.
struct BaseFolder {
  // Empty means each file sorts inside the folder it already sits in.
  std::optional<fs::path> fixed;  // the source or destination folder; else the file's own
  fs::path of(const fs::path& file) const { return fixed ? *fixed : file.parent_path(); }
};

// organize_by_type, organize_by_size and organize_by_name_pattern sort in each file's own
// folder whenever use_previous_data is set, even when the source folder was searched instead.
BaseFolder sorting_base(const ActionSettings& settings, const organize::FilesToOrganize& found) {
  // The use_previous_data setting alone is enough to switch to each file's own folder.
  if (settings.get_bool("use_previous_data") || found.from_previous) return BaseFolder{};
  return BaseFolder{found.source_folder};
}

const CategoryTable& default_type_table() {
  // Built once, on first use. The row order matters because, when two categories list the same
  // extension, the first one wins.
  static const CategoryTable table({
      {"Images", {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".svg", ".webp", ".heic"}},
      {"Documents", {".pdf", ".doc", ".docx", ".txt", ".rtf", ".odt", ".pages"}},
      {"Spreadsheets", {".xlsx", ".xls", ".csv", ".numbers"}},
      {"Presentations", {".pptx", ".ppt", ".key"}},
      {"Videos", {".mp4", ".mov", ".avi", ".mkv", ".flv", ".wmv"}},
      {"Audio", {".mp3", ".wav", ".aac", ".flac", ".m4a", ".wma"}},
      {"Archives", {".zip", ".rar", ".tar", ".gz", ".7z"}},
      {"Code", {".py", ".js", ".html", ".css", ".java", ".cpp", ".c", ".sh"}},
  });
  return table;
}

// The `categories` setting when it is a non-empty record (in the order written), else the
// default table. Every category is checked before any file moves.
std::optional<std::string> read_categories(const ActionSettings& settings, CategoryTable& table) {
  // A missing or untruthy value falls back to the default table. Anything else must be a record.
  const Json value = settings.get("categories");
  if (!is_truthy(value)) {
    table = default_type_table();
    return std::nullopt;
  }
  if (!value.is_object()) {
    return "'categories' must be a record from category name to a list of extensions, such as "
           "{\"Images\": [\".jpg\", \".png\"]}";
  }
  // Each category lists its extensions as a list of texts or one comma-separated text.
  const ActionSettings lists(value);
  for (const auto& [name, extensions] : value.items()) {
    // Names are checked one at a time, and the first bad one stops the action before any file
    // moves.
    if (auto problem = organize::folder_name_problem("Category", name)) return problem;
    std::vector<std::string> list;
    try {
      list = lists.get_string_list(name);
    } catch (const SettingError&) {
      return fmt::format("Category '{}' must list its extensions as texts, such as [\".pdf\"]",
                         name);
    }
    for (const auto& extension : list) {
      if (!extension.empty() && extension.front() != '.') {
        logger().warning("Category '{}' lists '{}' without its dot: it matches no file", name,
                         extension);
      }
    }
    // The caller passes an empty table. Categories are appended in the order written, which
    // decides who wins a shared extension.
    table.add(name, list);
  }
  return std::nullopt;
}

// The `patterns` record in its order: folder name and wildcard pattern.
using PatternList = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> read_patterns(const ActionSettings& settings, PatternList& patterns) {
  const Json value = settings.get("patterns");
  // A missing value, a non-record, or an empty record is refused.
  if (!value.is_object() || value.empty()) return "Must specify 'patterns' dictionary";
  for (const auto& [folder, pattern] : value.items()) {
    if (auto problem = organize::folder_name_problem("Folder", folder)) return problem;
    if (!pattern.is_string()) {
      return fmt::format("The pattern of folder '{}' must be a text, such as \"Invoice_*\"",
                         folder);
    }
    // The order is kept because the first matching pattern decides a file's folder.
    patterns.emplace_back(folder, pattern.get<std::string>());
  }
  return std::nullopt;
}

// stat follows symbolic links, so a link is sorted by the size of its target.
std::uintmax_t size_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw_system_failure("read the size of", file, errno);
  return static_cast<std::uintmax_t>(st.st_size);
}

}  // namespace

ActionResult actions::organize_by_date(const ActionSettings& settings, ActionContext&,
                                       StateManager& state) {
  const std::string source_text = organize::source_folder_setting(settings, "~/Documents");
  // "pattern" is accepted as another name for this setting.
  const std::string pattern = settings.get_string("file_pattern", "*", {"pattern"});
  const std::string format = settings.get_string("format", "YYYY/MM");
  const std::string date_source = settings.get_string("date_source", "modified");
  const bool move = settings.get_bool("move", true);

  organize::FilesToOrganize found = organize::files_to_organize(settings, source_text, pattern);
  if (found.error) return ActionResult::failure(*found.error);
  // Finding no files counts as success, not failure.
  if (found.files.empty()) {
    return ActionResult::ok(fmt::format("No files found matching pattern: {}", pattern),
                            organize::nothing_found());
  }

  // Date folders go into the source folder, or into each previous-step file's own folder.
  const BaseFolder base{found.from_previous ? std::nullopt
                                            : std::optional<fs::path>(found.source_folder)};
  // Unlike the other organize actions, date sorting switches to each file's own folder only for
  // files from a previous step, not for the use_previous_data setting.
  FilePlacer placer(state, move);
  OrganizeOutcome outcome;
  for (const fs::path& file : found.files) {
    // Checked before each file. Once it stops, the remaining files are left untouched.
    if (outcome.should_stop()) break;
    try {
      // The date is read for each file. A file whose date cannot be read is recorded as failed and
      // the loop goes on.
      const std::string folder = date_folder(file, format, date_source);
      // The folder can be nested, for example base/2024/03. The placer creates any missing levels.
      placer.place(file, base.of(file) / folder);
      outcome.organized(Json{{"file", file.filename().string()}, {"folder", folder}});
    } catch (const std::exception& e) {
      outcome.failed(file, e);
    }
  }
  return outcome.result("by date");
}

ActionResult actions::organize_by_type(const ActionSettings& settings, ActionContext&,
                                       StateManager& state) {
  const std::string source_text = organize::source_folder_setting(settings, "~/Downloads");
  // "destination" is accepted as another name for this setting.
  const std::string destination_text =
      settings.get_string("destination_folder", "", {"destination"});
  const bool move = settings.get_bool("move", true);
  CategoryTable table;
  if (auto problem = read_categories(settings, table)) return ActionResult::failure(*problem);

  std::optional<fs::path> destination;
  if (!destination_text.empty()) {
    destination = resolve_path(destination_text);
    // A missing destination is made with the category folders; a file there is refused.
    std::error_code ec;
    // If the check itself errors, the destination counts as missing and is created when the first
    // file is placed there.
    if (fs::exists(*destination, ec)) {
      if (auto problem = organize::folder_problem(*destination, "Destination folder"))
        return ActionResult::failure(*problem);
    }
  }

  organize::FilesToOrganize found = organize::files_to_organize(settings, source_text, "*");
  if (found.error) return ActionResult::failure(*found.error);
  if (found.files.empty()) {
    return ActionResult::ok("No files found to organize", organize::nothing_found());
  }

  // A destination folder overrides both the source folder and each file's own folder.
  const BaseFolder base = destination ? BaseFolder{destination} : sorting_base(settings, found);
  FilePlacer placer(state, move);
  // Files with no category are counted and listed under "uncategorized" and are never moved.
  OrganizeOutcome outcome("uncategorized");
  for (const fs::path& file : found.files) {
    if (outcome.should_stop()) break;
    // Extensions are compared in lower case. A file with no extension, or one no category lists,
    // is left where it is.
    const std::string* category = table.find(organize::extension_of(file));
    if (!category) {
      outcome.left(file);
      continue;
    }
    try {
      placer.place(file, base.of(file) / *category);
      outcome.organized(Json{{"file", file.filename().string()}, {"category", *category}});
    } catch (const std::exception& e) {
      outcome.failed(file, e);
    }
  }
  return outcome.result("by type");
}

ActionResult actions::organize_by_size(const ActionSettings& settings, ActionContext&,
                                       StateManager& state) {
  const std::string source_text = settings.get_string("source_folder", "~/Downloads");
  // Mebibytes: 100 means 104,857,600 bytes.
  const double threshold_mb = settings.get_number("size_threshold_mb", 100);
  const bool move = settings.get_bool("move", true);
  // The value as written is what gets reported. A non-number is reported as the default, 100.
  Json threshold_value = settings.get("size_threshold_mb");
  if (!threshold_value.is_number()) threshold_value = 100;
  // Zero is allowed and puts every file in Large_Files, because every size is at least zero.
  if (threshold_mb < 0) {
    return ActionResult::failure(
        fmt::format("'size_threshold_mb' must not be negative: {}", display_form(threshold_value)));
  }

  organize::FilesToOrganize found = organize::files_to_organize(settings, source_text, "*");
  if (found.error) return ActionResult::failure(*found.error);
  if (found.files.empty()) {
    return ActionResult::ok("No files found to organize", organize::nothing_found());
  }

  // Example: 100 × 1024 × 1024 = 104,857,600. A file of exactly that size counts as large, because
  // the comparison is >=.
  const double threshold_bytes = threshold_mb * 1024 * 1024;
  const BaseFolder base = sorting_base(settings, found);
  FilePlacer placer(state, move);
  OrganizeOutcome outcome;
  for (const fs::path& file : found.files) {
    if (outcome.should_stop()) break;
    try {
      const std::uintmax_t size = size_of(file);
      const char* category =
          static_cast<double>(size) >= threshold_bytes ? "Large_Files" : "Regular_Files";
      placer.place(file, base.of(file) / category);
      outcome.organized(Json{{"file", file.filename().string()},
                             {"size_mb", rounded_megabytes(static_cast<double>(size))},
                             {"category", category}});
    } catch (const std::exception& e) {
      outcome.failed(file, e);
    }
  }
  // The threshold is added to the result data next to the counts.
  return outcome.result("by size", Json{{"threshold_mb", threshold_value}});
}

ActionResult actions::organize_by_name_pattern(const ActionSettings& settings, ActionContext&,
                                               StateManager& state) {
  const std::string source_text = settings.get_string("source_folder", "~/Documents");
  const bool move = settings.get_bool("move", true);
  PatternList patterns;
  // The patterns are checked before any folder is searched.
  if (auto problem = read_patterns(settings, patterns)) return ActionResult::failure(*problem);

  organize::FilesToOrganize found = organize::files_to_organize(settings, source_text, "*");
  if (found.error) return ActionResult::failure(*found.error);
  if (found.files.empty()) {
    return ActionResult::ok("No files found to organize", organize::nothing_found());
  }

  const BaseFolder base = sorting_base(settings, found);
  FilePlacer placer(state, move);
  // Files that match no pattern are counted and listed under "unmatched" and stay where they are.
  OrganizeOutcome outcome("unmatched");
  for (const fs::path& file : found.files) {
    if (outcome.should_stop()) break;
    const std::string name = file.filename().string();
    const std::string* folder = nullptr;
    // Patterns are tried in the order written, and the first match wins.
    for (const auto& [candidate, pattern] : patterns) {
      // With flags 0, a leading dot gets no special treatment, so "*" also matches ".hidden".
      // fnmatch returns 0 on a match.
      if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
        folder = &candidate;
        break;
      }
    }
    if (!folder) {
      outcome.left(file);
      continue;
    }
    try {
      placer.place(file, base.of(file) / *folder);
      outcome.organized(Json{{"file", name}, {"folder", *folder}});
    } catch (const std::exception& e) {
      outcome.failed(file, e);
    }
  }
  return outcome.result("by pattern");
}

}  // namespace pavix
