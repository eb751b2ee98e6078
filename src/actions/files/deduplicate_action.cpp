// deduplicate_files: lists the files of equal content, or hands all but one of each group to
// the desktop's trash (it lives in the desktop module, beside GIO's trash); it never deletes
// anything itself.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "actions/common/file_selection.hpp"
#include "actions/files/duplicate_finder.hpp"
#include "actions/files/search_actions.hpp"
#include "desktop/desktop.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether the file is still the one that was scanned: same file, size and modification time.
// One that changed since may no longer be a copy, and is left alone.
bool unchanged_since_scan(const ScannedFile& file) {
  struct stat st {};
  return ::stat(file.path.c_str(), &st) == 0 && st.st_dev == file.device &&
         st.st_ino == file.inode && static_cast<std::uint64_t>(st.st_size) == file.size &&
         st.st_mtim.tv_sec == file.modified.tv_sec && st.st_mtim.tv_nsec == file.modified.tv_nsec;
}

Json zero_result() {
  return Json{{"duplicates_found", 0}, {"duplicates_removed", 0}};
}

Json paths_of(const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& path : paths) list.push_back(path);
  return list;
}

}  // namespace

ActionResult actions::deduplicate_files(const ActionSettings& settings, ActionContext&,
                                        StateManager&) {
  const std::string folder_text = settings.get_string("folder", "~/Documents");
  const std::string pattern = settings.get_string("file_pattern", "*");
  const std::string action = settings.get_string("action", "list_only");
  const std::string keep = settings.get_string("keep", "oldest");

  SelectedFiles selected =
      previous_or_searched_files(settings, folder_text, pattern, "Folder does not exist");
  if (selected.error) return ActionResult::failure(*selected.error);
  if (selected.files.empty()) {
    return ActionResult::ok(fmt::format("No files found matching pattern: {}", pattern),
                            zero_result());
  }

  print_line();
  print_line(fmt::format("  Scanning {} files for duplicates...", selected.files.size()));
  DuplicateScan scan = find_duplicates(std::move(selected.files), selected.status);
  if (scan.groups.empty()) return ActionResult::ok("No duplicate files found", zero_result());
  print_line(fmt::format("  Found {} groups of duplicate files", scan.groups.size()));

  // Each group oldest first (equal times keep the search order); "oldest" keeps the first file,
  // any other value the last.
  std::vector<std::vector<std::size_t>> groups;
  std::size_t duplicates = 0;
  for (const DuplicateGroup& group : scan.groups) {
    std::vector<std::size_t> members = group.members;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return earlier(scan.files[a].modified, scan.files[b].modified);
    });
    duplicates += members.size() - 1;
    groups.push_back(std::move(members));
  }
  const bool keep_oldest = keep == "oldest";
  auto kept_of = [&](const std::vector<std::size_t>& members) {
    return keep_oldest ? members.front() : members.back();
  };
  std::vector<std::string> kept;
  for (const auto& members : groups) kept.push_back(scan.files[kept_of(members)].path.string());

  if (action == "list_only") {
    print_line(fmt::format("  Found {} duplicate files (list only)", duplicates));
    print_line();
    const bool mark_kept = keep_oldest || keep == "newest";
    Json listed = Json::array();
    // The listing goes out in pieces of many lines: a write per line would cost more than
    // finding the duplicates. Each line ends in a line break; print_line adds the last one.
    std::string lines;
    auto flush_lines = [&] {
      if (lines.empty()) return;
      lines.pop_back();
      print_line(lines);
      lines.clear();
    };
    auto add_line = [&](std::string_view line) {
      lines += line;
      lines += '\n';
      if (lines.size() >= 64 * 1024) flush_lines();
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
      add_line(fmt::format("  Duplicate group {}:", g + 1));
      Json paths = Json::array();
      for (std::size_t i : groups[g]) {
        const ScannedFile& file = scan.files[i];
        const bool stays = mark_kept && i == kept_of(groups[g]);
        add_line(fmt::format("    [{}] {}", stays ? "KEEP" : "DUPLICATE",
                             strip_control_chars(file.path.filename().string())));
        paths.push_back(file.path.string());
      }
      add_line("");
      listed.push_back(std::move(paths));
    }
    flush_lines();
    Json data = Json::object();
    data["duplicates_found"] = duplicates;
    data["duplicates_removed"] = 0;
    data["kept_files"] = paths_of(kept);
    data["duplicate_groups"] = std::move(listed);
    return ActionResult::ok(fmt::format("Found {} duplicate files", duplicates), data);
  }

  std::vector<std::string> removed, failed;
  if (action == "trash") {
    for (const auto& members : groups) {
      const ScannedFile& stays = scan.files[kept_of(members)];
      if (!unchanged_since_scan(stays)) {
        // The copy that was to stay is gone or changed: its duplicates are the only copies now.
        logger().warning("Left the duplicates of {} in place: it changed after the scan",
                         stays.path.string());
        continue;
      }
      for (std::size_t i : members) {
        const ScannedFile& file = scan.files[i];
        if (&file == &stays) continue;
        std::string error;
        if (!unchanged_since_scan(file)) {
          error = "it changed after the scan";
        } else if (desktop::trash_file(file.path, error)) {
          logger().info("Moved duplicate to trash: {} (a copy of {})", file.path.string(),
                        stays.path.string());
          removed.push_back(file.path.string());
          continue;
        }
        logger().error("Failed to remove {}: {}", file.path.string(), error);
        failed.push_back(file.path.string());
      }
    }
  }

  print_line(fmt::format("  ✓ Removed {} duplicate files", removed.size()));
  if (!failed.empty()) print_line(fmt::format("  ✗ Failed to remove {} files", failed.size()));
  print_line();
  std::string message = fmt::format("Removed {} duplicate files", removed.size());
  if (!failed.empty()) message += fmt::format(", {} failed", failed.size());
  Json data = Json::object();
  data["duplicates_found"] = duplicates;
  data["duplicates_removed"] = removed.size();
  data["files_removed"] = paths_of(removed);
  data["kept_files"] = paths_of(kept);
  if (!failed.empty()) data["failed_files"] = paths_of(failed);
  return ActionResult(failed.empty(), message, data);
}

}  // namespace pavix
