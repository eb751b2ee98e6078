// watch_folder and watch_folder_trigger: the files of a folder this workflow has not processed.
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "actions/common/path_helpers.hpp"
#include "actions/flow/flow_actions.hpp"
#include "actions/flow/pacing.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// An error while checking counts as the folder not existing.
bool folder_exists(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder, ec);
}

// The folder's entries matching one pattern (taken whole) that the state store does not know.
std::vector<fs::path> unprocessed_entries(const fs::path& folder, const std::string& pattern,
                                          const StateManager& state, std::size_t* total = nullptr) {
  std::vector<fs::path> matches = glob_one_pattern(folder, pattern);
  // When asked for, total counts every match, processed or not.
  if (total) *total = matches.size();
  std::vector<fs::path> fresh;
  for (auto& path : matches) {
    // Only the state store decides which files are new; nothing is marked here.
    if (!state.is_file_processed(path)) fresh.push_back(std::move(path));
  }
  return fresh;
}

// A wait ends early for the user's Ctrl-C or for a stop of the whole run (the daemon's
// shutdown or time limit); the watch ends either way and the action succeeds.
void print_stopped() {
  // stop_requested tells a stop of the run apart from a Ctrl-C, which only interrupts the scope.
  print_line(stop_requested() ? "\n\n  ⏹️  Watch stopped: the run was asked to stop\n"
                              : "\n\n  ⏹️  Watch stopped by user\n");
}

Json path_texts(const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const auto& path : paths) list.push_back(path.string());
  return list;
}

}  // namespace

ActionResult actions::watch_folder(const ActionSettings& settings, ActionContext&,
                                   StateManager& state) {
  const fs::path folder = resolve_path(settings.get_string("folder", "~/Documents"));
  const std::string pattern = settings.get_string("pattern", "*");
  if (!folder_exists(folder))
    return ActionResult::failure("Folder does not exist: " + folder.string());

  std::size_t total = 0;
  // Example: 5 matches of which 2 are already processed give total_files 5 and new_files 3.
  std::vector<fs::path> fresh = unprocessed_entries(folder, pattern, state, &total);
  Json data = Json::object();
  data["folder"] = folder.string();
  data["total_files"] = total;
  data["new_files"] = fresh.size();
  data["files"] = path_texts(fresh);
  return ActionResult::ok(fmt::format("Found {} new files in {}", fresh.size(), folder.string()),
                          std::move(data));
}

ActionResult actions::watch_folder_trigger(const ActionSettings& settings, ActionContext&,
                                           StateManager& state) {
  const fs::path folder = resolve_path(settings.get_string("folder", "~/Downloads"));
  const std::string pattern = settings.get_string("file_pattern", "*");
  const Json interval_value = settings.get("interval_seconds", Json(60));
  const double interval = settings.get_number("interval_seconds", 60);
  const std::int64_t max_runs = settings.get_int("max_runs", 0);
  // The negated test also rejects NaN. 0 is allowed and makes the polls follow one another without
  // a pause.
  if (!(interval >= 0) || !std::isfinite(interval)) {
    return ActionResult::failure(
        fmt::format("interval_seconds must be a number of seconds, 0 or more (got {})",
                    display_form(interval_value)));
  }
  if (!folder_exists(folder))
    return ActionResult::failure("Folder does not exist: " + folder.string());

  print_line(fmt::format("\n  🔍 Watching folder: {}", folder.string()));
  print_line(fmt::format("  Pattern: {}", pattern));
  print_line(fmt::format("  Check interval: {}s", display_form(interval_value)));
  print_line(fmt::format("  Max runs: {}\n",
                         max_runs > 0 ? std::to_string(max_runs) : std::string("unlimited")));

  // Seconds converted to whole milliseconds: 1.5 gives 1500 ms, 0.0004 gives 0.
  const auto pause =
      std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(interval * 1000)));
  // Ctrl-C ends the watch rather than the process; the run goes on with its next action.
  InterruptScope interrupts;
  std::vector<fs::path> triggered;
  std::int64_t runs = 0;
  for (;;) {
    // Checked at the top of every poll, so a stop or Ctrl-C that came during the previous poll
    // ends the watch before the folder is read again.
    if (stop_requested() || interrupts.interrupted()) {
      print_stopped();
      break;
    }
    std::vector<fs::path> fresh = unprocessed_entries(folder, pattern, state);
    if (!fresh.empty()) {
      print_line(fmt::format("  ✨ Found {} new files!", fresh.size()));
      for (auto& file : fresh) {
        print_line(fmt::format("    • {}", file.filename().string()));
        // Marking each file here keeps the next poll from listing it again.
        state.mark_file_processed(file, Json{{"trigger_time", iso_now()}});
        triggered.push_back(std::move(file));
      }
      // runs counts only polls with new files, so with max_runs 1 the watch ends after the first
      // poll that finds any.
      ++runs;
      if (max_runs > 0 && runs >= max_runs) {
        print_line(fmt::format("\n  ✓ Reached max runs ({}). Stopping watch.\n", max_runs));
        break;
      }
    }
    // The pause follows every poll, whether it found files or not; a wait cut short ends the
    // watch, and the action still succeeds.
    if (pacing().wait(pause)) {
      print_stopped();
      break;
    }
  }

  // Logged however the loop ended: max runs reached, a stop or Ctrl-C.
  logger().info("Watch of {} ended after {} runs, {} files", folder.string(), runs,
                triggered.size());
  Json data = Json::object();
  data["folder"] = folder.string();
  data["triggered_count"] = triggered.size();
  data["files"] = path_texts(triggered);
  data["runs"] = runs;
  return ActionResult::ok(fmt::format("Watched folder and triggered on {} files", triggered.size()),
                          std::move(data));
}

}  // namespace pavix
