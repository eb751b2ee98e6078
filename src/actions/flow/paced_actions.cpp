// process_by_priority (the folder's files in order of size, date or name) and throttle_cpu
// (the folder's files walked with pauses while the processor is busy).
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "actions/common/path_helpers.hpp"
#include "actions/flow/batch_inputs.hpp"
#include "actions/flow/flow_actions.hpp"
#include "actions/flow/pacing.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// One listed file with the keys it can be sorted by; size and modification time come from lstat,
// which reports on a symbolic link itself rather than on its target.
struct Ranked {
  fs::path path;
  std::string name;
  off_t size = 0;
  timespec modified{};
};

// Sorts stably by the chosen key, so that ties keep the listing order; another key keeps it.
void sort_by_priority(std::vector<Ranked>& files, const std::string& by, bool descending) {
  // Applies a key extractor in either direction. Descending swaps the arguments, so ties still
  // compare false and stable_sort keeps their order. Example: sizes 5, 9, 5 sorted descending give
  // 9, then the two 5s in their listing order.
  auto by_key = [&](auto key) {
    std::stable_sort(files.begin(), files.end(), [&](const Ranked& a, const Ranked& b) {
      return descending ? key(b) < key(a) : key(a) < key(b);
    });
  };
  if (by == "size") {
    by_key([](const Ranked& f) { return f.size; });
  } else if (by == "date") {
    // Seconds, then nanoseconds, compared as a pair, so two files modified within the same second
    // still order by the fraction.
    by_key([](const Ranked& f) { return std::pair(f.modified.tv_sec, f.modified.tv_nsec); });
  } else if (by == "name") {
    // Returns a reference so that comparisons do not copy the names; names compare bytewise, so
    // uppercase ASCII sorts before lowercase.
    by_key([](const Ranked& f) -> const std::string& { return f.name; });
  }
}

}  // namespace

ActionResult actions::process_by_priority(const ActionSettings& settings, ActionContext&,
                                          StateManager&) {
  const BatchInputs inputs = batch_inputs(settings);
  const std::string by = settings.get_string("priority_by", "size");
  const std::string order = settings.get_string("priority_order", "desc");
  // input_folder and operation must both be given; the operation is only a label here and never
  // selects behaviour.
  if (!inputs.complete()) return ActionResult::failure(std::string(kFolderAndOperationRequired));

  const fs::path folder = resolve_path(inputs.input_folder);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return ActionResult::failure(missing_folder_message(folder));
  std::vector<Ranked> files;
  for (auto& path : regular_files_in(folder)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
    std::string name = path.filename().string();
    files.push_back(Ranked{std::move(path), std::move(name), st.st_size, st.st_mtim});
  }
  // An existing but empty folder fails rather than succeeding with zero files.
  if (files.empty()) return ActionResult::failure("No files found");

  print_line("\n  🎯 Priority Processor");
  print_line(fmt::format("  Sorting by {} ({})...\n", by, order));
  // Any order other than exactly "desc" sorts ascending.
  sort_by_priority(files, by, order == "desc");
  for (std::size_t k = 0; k < files.size(); ++k) {
    print_line(fmt::format("  {}. {}", k + 1, files[k].name));
  }

  Json data = Json::object();
  data["processed_count"] = files.size();
  data["priority_by"] = by;
  data["priority_order"] = order;
  return ActionResult::ok(fmt::format("Processed {} file(s) by {} priority", files.size(), by),
                          std::move(data));
}

ActionResult actions::throttle_cpu(const ActionSettings& settings, ActionContext&, StateManager&) {
  const BatchInputs inputs = batch_inputs(settings);
  // The raw values are kept beside the numbers so that messages and the result show them as
  // written, while the numbers are what gets checked.
  const Json limit_value = settings.get("cpu_limit", Json(50));
  const Json delay_value = settings.get("delay_ms", Json(100));
  const double cpu_limit = settings.get_number("cpu_limit", 50);
  const double delay_ms = settings.get_number("delay_ms", 100);
  if (!inputs.complete()) return ActionResult::failure(std::string(kFolderAndOperationRequired));
  // Written as !(x > 0) so that NaN fails too; isfinite rejects infinity.
  if (!(cpu_limit > 0) || !std::isfinite(cpu_limit)) {
    return ActionResult::failure(
        fmt::format("cpu_limit must be a percentage above 0 (got {})", display_form(limit_value)));
  }
  if (!(delay_ms >= 0) || !std::isfinite(delay_ms)) {
    return ActionResult::failure(
        fmt::format("delay_ms must be a number of milliseconds, 0 or more (got {})",
                    display_form(delay_value)));
  }

  const fs::path folder = resolve_path(inputs.input_folder);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return ActionResult::failure(missing_folder_message(folder));
  const std::vector<fs::path> files = regular_files_in(folder);

  print_line("\n  🐌 Throttled Processor");
  print_line(fmt::format("  CPU limit: {}%, Delay: {}ms\n", display_form(limit_value),
                         display_form(delay_value)));

  using std::chrono::milliseconds;
  const Pacing& pace = pacing();
  // Rounded to whole milliseconds: a delay_ms of 2.5 gives 3 ms.
  const auto delay = milliseconds(static_cast<std::int64_t>(std::llround(delay_ms)));
  std::size_t processed = 0;
  bool stopped = false;
  for (std::size_t i = 0; i < files.size() && !stopped; ++i) {
    // Each check samples the load over 100 ms, then waits 500 ms while it stays above the limit; a
    // stop during a wait ends both loops.
    while (!stopped && pace.processor_use(milliseconds(100)) > cpu_limit) {
      stopped = pace.wait(milliseconds(500));
    }
    if (stopped) break;
    // A file counts as processed before its pause, so a stop during the last file's delay still
    // counts every file.
    ++processed;
    stopped = pace.wait(delay);
  }

  // A stop that lands only in the last file's delay leaves processed equal to the file count, so
  // the action still succeeds.
  if (stopped && processed < files.size()) {
    return ActionResult::failure(
        fmt::format("Stopped after {} of {} file(s): the run was asked to stop", processed,
                    files.size()),
        Json{{"processed_count", processed}, {"cpu_limit", limit_value}});
  }
  Json data = Json::object();
  data["processed_count"] = processed;
  data["cpu_limit"] = limit_value;
  return ActionResult::ok(fmt::format("Processed {} file(s) with CPU throttling", processed),
                          std::move(data));
}

}  // namespace pavix
