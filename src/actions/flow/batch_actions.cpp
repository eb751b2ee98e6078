// batch_process (files in fixed-size batches) and resume_on_failure (a folder walked with a
// checkpoint that a later run resumes from).
#include <fmt/format.h>

#include <unordered_set>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/flow/batch_inputs.hpp"
#include "actions/flow/flow_actions.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The checkpoint: the paths handled so far, in the order they were first handled.
class Checkpoint {
 public:
  // Construction touches nothing on disk; only load and save do I/O.
  explicit Checkpoint(fs::path path) : path_(std::move(path)) {}

  // Reads the file when there is one; false when there is none. Throws pavix::Error for a file
  // that is not a checkpoint, which is then left as it is.
  bool load() {
    // If existence cannot be checked, it is treated as no checkpoint, and the run starts fresh.
    std::error_code ec;
    if (!fs::exists(path_, ec)) return false;
    Json stored;
    try {
      // The read is capped at 256 << 20 bytes, which is 268,435,456.
      stored = Json::parse(read_file(path_, std::size_t{256} << 20));
    } catch (const Json::exception& e) {
      throw Error(fmt::format("the checkpoint {} is not valid JSON: {}", path_.string(), e.what()));
    }
    // Both a top level that is not an object and a missing "processed" key lead to the same error
    // below.
    const Json* list =
        stored.is_object() && stored.contains("processed") ? &stored["processed"] : nullptr;
    if (!list || !list->is_array()) {
      throw Error(fmt::format("the checkpoint {} holds no 'processed' list", path_.string()));
    }
    for (const Json& entry : *list) {
      // Entries that are not strings are skipped. Repeated paths collapse through add, which keeps
      // the first position.
      if (entry.is_string()) add(entry.get<std::string>());
    }
    return true;
  }

  // Adds a path; false when it was there already.
  bool add(const std::string& path) {
    // seen_ answers membership and order_ keeps the first-handled order for save. Only add changes
    // them, so the two always hold the same paths.
    if (!seen_.insert(path).second) return false;
    order_.push_back(path);
    return true;
  }
  bool contains(const std::string& path) const { return seen_.contains(path); }
  std::size_t size() const { return order_.size(); }

  // Compact JSON, non-ASCII escaped, written whole through a temporary file.
  void save() const {
    Json stored = Json::object();
    // order_ is stored rather than the set, so the saved order stays stable from run to run.
    stored["processed"] = order_;
    std::error_code ec;
    // Any error creating the parent folders is ignored through ec.
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
    write_file_atomically(path_, stored.dump(-1, ' ', true, Json::error_handler_t::replace));
  }

 private:
  fs::path path_;
  std::vector<std::string> order_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

ActionResult actions::batch_process(const ActionSettings& settings, ActionContext&, StateManager&) {
  const BatchInputs inputs = batch_inputs(settings);
  const std::string pattern = settings.get_string("file_pattern", "*");
  const std::int64_t batch_size = settings.get_int("batch_size", 100);
  const std::string output_text = settings.get_string("output_folder");
  if (!inputs.complete()) return ActionResult::failure(std::string(kFolderAndOperationRequired));
  if (batch_size <= 0) {
    return ActionResult::failure(fmt::format("batch_size must be at least 1 (got {})", batch_size));
  }

  const fs::path folder = resolve_path(inputs.input_folder);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return ActionResult::failure(missing_folder_message(folder));
  const std::vector<fs::path> files = matching_files(folder, pattern);
  if (files.empty()) return ActionResult::failure("No files found matching pattern: " + pattern);

  const std::size_t total = files.size();
  const std::size_t size = static_cast<std::size_t>(batch_size);
  // This is ceiling division. For example, 250 files with size 100 gives (250 + 99) / 100 = 3
  // batches of 100, 100 and 50.
  const std::size_t batches = (total + size - 1) / size;
  print_line("\n  📦 Batch Processor");
  print_line(fmt::format("  Total files: {}, Batch size: {}\n", total, batch_size));

  // Only "copy" with an output folder does per-file work. Any other operation still prints every
  // batch, but processed stays 0.
  const bool copying = inputs.operation == "copy" && !output_text.empty();
  const fs::path output = copying ? resolve_path(output_text) : fs::path();
  std::size_t processed = 0;
  Json errors = Json::array();
  for (std::size_t k = 0; k < batches; ++k) {
    const std::size_t begin = k * size;
    const std::size_t end = std::min(total, begin + size);
    print_line(fmt::format("  Batch {}/{} ({} files)...", k + 1, batches, end - begin));
    // copying is part of the loop condition, so runs that are not copying skip the inner loop
    // entirely.
    for (std::size_t i = begin; i < end && copying; ++i) {
      const fs::path& file = files[i];
      try {
        // This sits inside the per-file try, so a failure to create the output folder is recorded
        // against that file and the loop goes on.
        fs::create_directories(output);
        const fs::path target = output / file.filename();
        std::error_code same_ec;
        // With same_ec, a target that does not exist yet gives false instead of throwing. Only an
        // existing target that is the same file is refused, as when the output folder is the input
        // folder.
        if (fs::equivalent(file, target, same_ec)) {
          throw Error(fmt::format("cannot copy {} onto itself", file.string()));
        }
        copy_file_replacing(file, target);
        ++processed;
      } catch (const std::exception& e) {
        logger().error("Failed to copy {}: {}", file.string(), e.what());
        // errors holds only the file name and the reason, while the log line has the full path.
        errors.push_back(fmt::format("{}: {}", file.filename().string(), e.what()));
      }
    }
    print_line(fmt::format("  ✓ Completed batch {}", k + 1));
  }

  print_line(fmt::format("\n  ✓ Processed {}/{} file(s)", processed, total));
  Json data = Json::object();
  data["total"] = total;
  data["processed"] = processed;
  data["batches"] = batches;
  data["errors"] = std::move(errors);
  // This returns ok even when every copy failed; the failures are only in "errors".
  return ActionResult::ok(
      fmt::format("Processed {}/{} file(s) in {} batch(es)", processed, total, batches),
      std::move(data));
}

ActionResult actions::resume_on_failure(const ActionSettings& settings, ActionContext&,
                                        StateManager&) {
  const BatchInputs inputs = batch_inputs(settings);
  const std::string checkpoint_text =
      settings.get_string("checkpoint_file", "~/.pavix/checkpoint.json");
  if (!inputs.complete()) return ActionResult::failure(std::string(kFolderAndOperationRequired));

  // Making the path absolute keeps entry strings the same across runs that name the folder
  // differently. The checkpoint matches paths by exact string.
  const fs::path folder = fs::absolute(resolve_path(inputs.input_folder));
  Checkpoint checkpoint(resolve_path(checkpoint_text));
  try {
    if (checkpoint.load()) {
      print_line(
          fmt::format("  📍 Resuming from checkpoint ({} already processed)", checkpoint.size()));
    }
  } catch (const Error& e) {
    // A checkpoint that cannot be read stops the run before save is reached, so the file is left
    // untouched.
    return ActionResult::failure(fmt::format("Cannot resume: {}", e.what()));
  }

  // A missing folder has no entries.
  const std::vector<fs::path> entries = glob_one_pattern(folder, "*");
  std::vector<std::string> remaining;
  for (const auto& entry : entries) {
    // Matching is by exact path string, so a renamed or moved file counts as new.
    if (!checkpoint.contains(entry.string())) remaining.push_back(entry.string());
  }
  print_line("\n  🔄 Resumable Processor");
  print_line(fmt::format("  Remaining: {}/{} file(s)\n", remaining.size(), entries.size()));

  std::size_t newly = 0;
  for (const auto& path : remaining) {
    // add returns false only for a path that appears twice in the listing; that path is not
    // counted again.
    if (!checkpoint.add(path)) continue;
    // Progress is saved after every tenth new path. For example, 25 new paths are saved after the
    // 10th and the 20th, and the final save covers all 25.
    if (++newly % 10 == 0) checkpoint.save();
  }
  // This final save runs even when nothing was new, so the first run always writes the file.
  checkpoint.save();

  Json data = Json::object();
  data["newly_processed"] = newly;
  data["total_processed"] = checkpoint.size();
  // The subtraction is signed because the checkpoint also keeps paths that are no longer in the
  // folder. For example, 5 entries with 8 checkpointed gives -3.
  data["remaining"] =
      static_cast<std::int64_t>(entries.size()) - static_cast<std::int64_t>(checkpoint.size());
  data["errors"] = Json::array();
  return ActionResult::ok(fmt::format("Processed {} file(s), {} total", newly, checkpoint.size()),
                          std::move(data));
}

}  // namespace pavix
