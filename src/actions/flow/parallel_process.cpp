// parallel_process: one operation applied to many files on a pool of threads, each file
// reported as it completes.
#include <fmt/format.h>

#include <mutex>

#include "actions/common/path_helpers.hpp"
#include "actions/flow/batch_inputs.hpp"
#include "actions/flow/flow_actions.hpp"
#include "engine/modules.hpp"
#include "engine/stop_flag.hpp"
#include "formats/image_resize.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;

ActionResult actions::parallel_process(const ActionSettings& settings, ActionContext&,
                                       StateManager&) {
  const BatchInputs inputs = batch_inputs(settings);
  const std::string pattern = settings.get_string("file_pattern", "*");
  Json params = settings.get("operation_params", Json::object());
  // The default comes from available_processors(); the value only sizes the pool and is capped at
  // 1024 further down.
  const std::int64_t max_workers =
      settings.get_int("max_workers", static_cast<std::int64_t>(available_processors()));
  if (!inputs.complete()) return ActionResult::failure(std::string(kFolderAndOperationRequired));
  if (max_workers <= 0) {
    return ActionResult::failure(
        fmt::format("max_workers must be at least 1 (got {})", max_workers));
  }
  // A null operation_params is treated as an empty object; any other non-object is thrown as a
  // setting error rather than returned as a failure.
  if (!params.is_null() && !params.is_object()) {
    throw SettingError("'operation_params' must be an object");
  }
  if (params.is_null()) params = Json::object();
  const ActionSettings operation_params(params);

  const fs::path folder = resolve_path(inputs.input_folder);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return ActionResult::failure(missing_folder_message(folder));
  const std::vector<fs::path> files = matching_files(folder, pattern);
  if (files.empty()) return ActionResult::failure("No files found matching pattern: " + pattern);

  // The operation, prepared once: what each worker does with one file (throws on failure).
  std::function<void(const fs::path&)> operation;
  if (inputs.operation == "resize") {
    const std::int64_t width = operation_params.get_int("width", 800);
    const std::int64_t height = operation_params.get_int("height", 600);
    // The upper bound keeps both values within int range for the cast in the operation.
    if (width <= 0 || height <= 0 || width > 1'000'000 || height > 1'000'000) {
      return ActionResult::failure(fmt::format(
          "width and height must be whole numbers of pixels from 1 (got {}x{})", width, height));
    }
    try {
      // The resize function is looked up once, before any worker starts, so a missing capability
      // fails the action before any file is touched.
      auto resize = ModuleLoader::instance().function(kResizeImageExact);
      operation = [resize, width, height](const fs::path& file) {
        resize(file, static_cast<int>(width), static_cast<int>(height));
      };
    } catch (const CapabilityError& e) {
      return ActionResult::failure(e.what());
    }
  }

  print_line("\n  ⚡ Parallel Processor");
  print_line(
      fmt::format("  Processing {} file(s) with {} workers...\n", files.size(), max_workers));

  // The run's own stop request, which the pool's threads do not inherit.
  const std::shared_ptr<RunStop> run_stop = current_run_stop();
  std::mutex mutex;
  Json results = Json::array();
  std::size_t succeeded = 0;
  // Workers call this for every file, whether it succeeded or failed. The entry is built outside
  // the lock; the counter, the printed line and the results list change under it. Results
  // therefore appear in completion order, not listing order.
  auto finish = [&](const fs::path& file, std::optional<std::string> error) {
    Json entry = Json::object();
    entry["file"] = file.string();
    entry["success"] = !error.has_value();
    if (error) entry["error"] = *error;
    std::lock_guard lock(mutex);
    if (error) {
      print_line(fmt::format("  ✗ Failed {}: {}", file.filename().string(), *error));
    } else {
      ++succeeded;
      print_line(fmt::format("  ✓ Processed {}", file.filename().string()));
    }
    results.push_back(std::move(entry));
  };

  parallel_for(
      files.size(),
      [&]() -> IndexTask {
        // Each task reads its file by index and reports it through finish exactly once, on every
        // path.
        return [&](std::size_t index) {
          const fs::path& file = files[index];
          // Checks both the process-wide stop and this run's own. Files reached after a stop are
          // reported as failed, and the action still succeeds.
          if (stop_requested() || (run_stop && run_stop->requested())) {
            finish(file, "Stopped before processing: the run was asked to stop");
            return;
          }
          // With an operation other than resize, operation stays empty and every file fails this
          // way.
          if (!operation) {
            finish(file, "Operation not supported");
            return;
          }
          try {
            operation(file);
            finish(file, std::nullopt);
          } catch (const std::exception& e) {
            // An exception from the operation is logged and recorded for that file only, so the
            // other files still run.
            logger().error("Failed to process {}: {}", file.string(), e.what());
            finish(file, std::string(e.what()));
          }
        };
      },
      static_cast<unsigned>(std::min<std::int64_t>(max_workers, 1024)));

  const std::size_t total = files.size();
  Json data = Json::object();
  data["total"] = total;
  data["success"] = succeeded;
  // Stopped and unsupported files are counted as failed here.
  data["failed"] = total - succeeded;
  data["results"] = std::move(results);
  return ActionResult::ok(fmt::format("Processed {}/{} file(s) in parallel", succeeded, total),
                          std::move(data));
}

}  // namespace pavix
