// move_to_trash: hands old files to the desktop's trash (it lives in the desktop module, beside
// GIO's trash); it never deletes anything itself.
#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>

#include "actions/common/file_times.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "desktop/desktop.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The time the criteria looks at, in seconds; nothing for an unknown criteria.
std::optional<double> chosen_time(const fs::path& path, const std::string& criteria) {
  // Reads every time before the criteria is checked, so an unreadable file can fail here even when
  // the criteria is unknown. Anything this throws is caught for that file alone in move_to_trash.
  const FileTimes times = read_file_times(path);
  if (criteria == "not_accessed") return seconds_of(times.accessed);
  if (criteria == "not_modified") return seconds_of(times.modified);
  if (criteria == "older_than") return seconds_of(times.created());
  return std::nullopt;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts as plain. A failed stat, for a
  // missing file or one that cannot be read, gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Json path_list(const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  return list;
}

}  // namespace

ActionResult actions::move_to_trash(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string folder_text = settings.get_string("folder", "~/Downloads");
  const std::string criteria = settings.get_string("criteria", "not_accessed");
  // The raw value is kept so the messages show days through display_form. The number read on the
  // next line is only for the arithmetic.
  const Json days_setting = settings.get("days", Json(365));
  const double days = settings.get_number("days", 365);
  const std::string pattern = settings.get_string("file_pattern", "*");
  const bool dry_run = settings.get_bool("dry_run");
  const std::string days_text = display_form(days_setting);

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  // With ec, exists does not throw. A folder whose existence cannot be checked is reported as
  // missing.
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
  }
  std::vector<fs::path> entries = glob_one_pattern(folder, pattern);
  // An empty glob is a successful result with all counts zero, not a failure.
  if (entries.empty()) {
    return ActionResult::ok(
        fmt::format("No files found matching pattern: {}", pattern),
        Json{{"scanned", 0}, {"matched", 0}, {"moved", 0}, {"files", Json::array()}});
  }

  const double now = static_cast<double>(std::time(nullptr));
  // Example: days 30 gives a threshold of 2,592,000 seconds. A file last accessed 31 days ago is
  // 2,678,400 seconds old and is selected. A file exactly 30 days old is not, because the test is
  // a strict >.
  const double threshold = days * 86400;
  std::vector<fs::path> selected;
  for (const fs::path& entry : entries) {
    // Entries that are not regular files are dropped silently but still count in "scanned".
    if (!is_plain_file(entry)) continue;
    try {
      std::optional<double> when = chosen_time(entry, criteria);
      // An unknown criteria gives nullopt for every file. Nothing is selected, and the result is
      // "No files matched criteria" rather than an error.
      if (when && now - *when > threshold) selected.push_back(entry);
    } catch (const std::exception& e) {
      logger().warning("Skipping {}: {}", entry.string(), e.what());
    }
  }
  if (selected.empty()) {
    return ActionResult::ok(
        fmt::format("No files matched criteria: {} > {} days", criteria, days_text),
        Json{{"scanned", entries.size()}, {"matched", 0}, {"moved", 0}, {"files", Json::array()}});
  }

  print_line();
  print_line(fmt::format("  Found {} files in {}", selected.size(),
                         escape_control_chars(folder.string())));
  print_line(fmt::format("  Criteria: {} for more than {} days", criteria, days_text));
  print_line();

  std::vector<std::string> selected_paths;
  for (const auto& file : selected) selected_paths.push_back(file.string());

  if (dry_run) {
    print_line("  DRY RUN - Files that would be moved to trash:");
    // Only the first ten names are listed. For example, 25 selected prints 10 names and then "...
    // and 15 more", while data["files"] still holds all 25 paths.
    for (std::size_t i = 0; i < selected.size() && i < 10; ++i) {
      print_line(fmt::format("    • {}", escape_control_chars(selected[i].filename().string())));
    }
    if (selected.size() > 10) print_line(fmt::format("  ... and {} more", selected.size() - 10));
    print_line();
    Json data = Json::object();
    data["scanned"] = entries.size();
    data["matched"] = selected.size();
    data["moved"] = 0;
    data["dry_run"] = true;
    data["files"] = path_list(selected_paths);
    return ActionResult::ok(
        fmt::format("Dry run: {} files would be moved to trash", selected.size()), data);
  }

  std::vector<std::string> moved, failed;
  for (const fs::path& file : selected) {
    const std::string name = escape_control_chars(file.filename().string());
    print_line(fmt::format("  Moving to trash: {}...", name));
    std::string error;
    // trash_file fills error when it fails. Each file is tried on its own, so one failure does not
    // stop the rest.
    if (desktop::trash_file(file, error)) {
      logger().info("Moved to trash: {}", file.string());
      moved.push_back(file.string());
    } else {
      logger().error("Failed to move {} to trash: {}", file.string(), error);
      print_line(fmt::format("  ✗ Failed: {}", name));
      failed.push_back(file.string());
    }
  }
  print_line();
  print_line(fmt::format("  ✓ Moved {} files to trash", moved.size()));
  if (!failed.empty()) {
    print_line(fmt::format("  ✗ Failed to move {} files", failed.size()));
    print_line();
  }

  std::string message = fmt::format("Moved {} files to trash", moved.size());
  if (!failed.empty()) message += fmt::format(", {} failed", failed.size());
  Json data = Json::object();
  data["scanned"] = entries.size();
  data["matched"] = selected.size();
  data["moved"] = moved.size();
  data["failed"] = failed.size();
  // "files" holds only the moved paths; the ones that failed are in "failed_files".
  data["files"] = path_list(moved);
  data["failed_files"] = path_list(failed);
  // The result is a success only when no file failed. A partial move still carries every count.
  return ActionResult(failed.empty(), message, data);
}

}  // namespace pavix
