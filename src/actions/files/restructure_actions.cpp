// merge_folders, flatten_hierarchy and create_folder_structure: trees reshaped in place or into
// another folder. Moves are recorded for undo; no existing file is lost unless "overwrite" asks
// for it.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "actions/common/file_batch.hpp"
#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/tree_walk.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/organize_common.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// What happens to a file whose target name is taken.
enum class Duplicates { skip, rename, overwrite };

struct DuplicatesSetting {
  Duplicates mode = Duplicates::skip;
  std::optional<std::string> error;
};

// `handle_duplicates`: an unknown value is refused rather than taken for "overwrite", which
// would replace files the user meant to keep.
DuplicatesSetting duplicates_setting(const ActionSettings& settings, std::string_view fallback) {
  const std::string value = settings.get_string("handle_duplicates", fallback);
  DuplicatesSetting setting;
  if (value == "skip") {
    setting.mode = Duplicates::skip;
  } else if (value == "rename") {
    setting.mode = Duplicates::rename;
  } else if (value == "overwrite") {
    setting.mode = Duplicates::overwrite;
  } else {
    setting.error = fmt::format(
        "Unknown handle_duplicates value '{}': use \"skip\", \"rename\" or \"overwrite\"", value);
  }
  return setting;
}

// The outcome of a merge or a flatten: files handled, skipped as duplicates, failed.
class RestructureOutcome {
 public:
  void done(const fs::path& file) { batch_.done(file); }
  void done(Json record) { batch_.done(std::move(record)); }
  void skipped(const fs::path& file) {
    logger().info("Skipped duplicate: {}", file.filename().string());
    skipped_.push_back(file.string());
  }
  void failed(const fs::path& file, std::string_view verb, std::string_view error) {
    batch_.failed(file, verb, error);
  }
  void failed(const fs::path& file, std::string_view verb, const std::exception& error) {
    batch_.failed(file, verb, error);
  }
  // Between two files: whether the loop ends here (FileBatch::should_stop).
  bool should_stop() { return batch_.should_stop(); }
  // A part of a tree that could not be read: its files were not handled.
  void unreadable(const fs::path& root, const std::string& relative, int error,
                  std::string_view verb) {
    const fs::path path = relative.empty() ? root : root / relative;
    failed(path, verb, system_failure_text("read", path, error));
  }

  std::size_t done_count() const { return batch_.done_count(); }
  std::size_t failed_count() const { return batch_.failed_count(); }

  // "<verb> N files[, S skipped][, F failed]"; data {<count_key>, skipped, failed, files,
  // skipped_files, failed_files}.
  ActionResult result(std::string_view verb, std::string_view count_key) const {
    std::string message = fmt::format("{} {} files", verb, batch_.done_count());
    if (!skipped_.empty()) message += fmt::format(", {} skipped", skipped_.size());
    if (batch_.failed_count() > 0) message += fmt::format(", {} failed", batch_.failed_count());
    message += batch_.stop_note();
    Json data = Json::object();
    data[std::string(count_key)] = batch_.done_count();
    data["skipped"] = skipped_.size();
    data["failed"] = batch_.failed_count();
    data["files"] = batch_.done_files();
    data["skipped_files"] = skipped_;
    data["failed_files"] = batch_.failed_files();
    if (batch_.interrupted()) data["interrupted"] = true;
    return ActionResult(batch_.failed_count() == 0 && !batch_.stopped(), message, data);
  }

 private:
  FileBatch batch_;
  std::vector<std::string> skipped_;
};

// A regular file found in a tree, with its own status.
struct FoundFile {
  std::string relative;
  struct stat info;
};

// How a file reaches a target name, which may be taken.
struct Placement {
  StateManager& state;
  bool move;  // else copy
  Duplicates duplicates;
};

// Puts `file` at `target` by the duplicate rule. Returns where it arrived, or nothing when it
// stays where it is: skipped (listed), or already the target itself. Throws on failure.
std::optional<fs::path> place(const Placement& how, const fs::path& file, const struct stat& info,
                              const fs::path& target, RestructureOutcome& outcome) {
  struct stat existing {};
  const bool taken = ::lstat(target.c_str(), &existing) == 0;
  if (taken && same_entry(existing, info)) {
    logger().debug("Already in place: {}", file.string());
    return std::nullopt;
  }
  if (taken && how.duplicates == Duplicates::skip) {
    outcome.skipped(file);
    return std::nullopt;
  }
  if (taken && how.duplicates == Duplicates::overwrite) {
    if (how.move) return move_replacing_for_undo(how.state, file, target);
    copy_file_replacing(file, target);
    return target;
  }
  // Free, or "rename": the next free name, never replacing anything (also under a race).
  return how.move ? move_for_undo(how.state, file, target) : copy_file_no_replace(file, target);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_entry(sa, sb);
}

std::string create_problem(const std::string& entry) {
  const fs::path path(entry);
  bool climbs = false;
  for (const auto& part : path) climbs = climbs || part == "..";
  if (entry.empty() || path.is_absolute() || climbs) {
    return fmt::format(
        "'{}' is not a folder path inside the base folder (it must be relative, without '..')",
        entry);
  }
  return {};
}

}  // namespace

ActionResult actions::merge_folders(const ActionSettings& settings, ActionContext&,
                                    StateManager& state) {
  const std::vector<std::string> source_texts = settings.get_string_list("source_folders");
  const std::string destination_text =
      settings.get_string("destination_folder", "~/Documents/Merged");
  const bool move = settings.get_bool("move");
  if (source_texts.size() < 2)
    return ActionResult::failure("Must specify at least 2 source folders to merge");
  const DuplicatesSetting duplicates = duplicates_setting(settings, "skip");
  if (duplicates.error) return ActionResult::failure(*duplicates.error);

  const fs::path destination = resolve_path(destination_text);
  fs::create_directories(destination);
  std::vector<fs::path> sources;
  for (const std::string& text : source_texts) {
    fs::path source = resolve_path(text);
    if (auto problem = organize::folder_problem(source, "Source folder"))
      return ActionResult::failure(*problem);
    if (auto problem = own_folder_problem(source)) return ActionResult::failure(*problem);
    sources.push_back(std::move(source));
  }
  struct stat destination_info {};
  if (::stat(destination.c_str(), &destination_info) != 0)
    throw_system_failure("open", destination, errno);

  RestructureOutcome outcome;
  const Placement how{state, move, duplicates.mode};
  for (const fs::path& source : sources) {
    if (outcome.should_stop()) break;
    // A source holding the destination leaves it out: its files are already merged, and
    // walking them would merge the destination into itself again on every run.
    std::vector<FoundFile> files;
    walk_tree(source, {[&](const TreeEntry& entry) {
                         if (entry.is_regular()) files.push_back({entry.relative, entry.info});
                         return !same_entry(entry.info, destination_info);
                       },
                       [&](const std::string& relative, int error) {
                         outcome.unreadable(source, relative, error, "merge");
                       }});
    for (const FoundFile& found : files) {
      if (outcome.should_stop()) break;
      const fs::path file = source / found.relative;
      const fs::path target = destination / found.relative;
      try {
        fs::create_directories(target.parent_path());
        std::optional<fs::path> arrived = place(how, file, found.info, target, outcome);
        if (!arrived) continue;
        logger().info("Merged {} to {}", file.string(), arrived->string());
        outcome.done(file);
      } catch (const std::exception& e) {
        outcome.failed(file, "merge", e);
      }
    }
  }

  if (move) {
    // Only a source left completely empty goes; one that keeps empty sub-folders stays.
    for (const fs::path& source : sources) {
      if (same_folder(source, destination)) continue;
      if (::rmdir(source.c_str()) == 0) {
        logger().info("Removed emptied source folder: {}", source.string());
      } else if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
        logger().warning("Could not remove source folder {}: {}", source.string(),
                         system_error_text(errno));
      }
    }
  }
  return outcome.result("Merged", "merged");
}

ActionResult actions::flatten_hierarchy(const ActionSettings& settings, ActionContext&,
                                        StateManager& state) {
  const fs::path source = resolve_path(settings.get_string("source_folder", "~/Documents"));
  const std::string destination_text = settings.get_string("destination_folder");
  const bool remove_empty = settings.get_bool("remove_empty_folders", true);
  const DuplicatesSetting duplicates = duplicates_setting(settings, "rename");
  if (duplicates.error) return ActionResult::failure(*duplicates.error);

  const fs::path destination = destination_text.empty() ? source : resolve_path(destination_text);
  if (auto problem = organize::folder_problem(source, "Source folder"))
    return ActionResult::failure(*problem);
  if (auto problem = own_folder_problem(source)) return ActionResult::failure(*problem);
  if (!destination_text.empty()) fs::create_directories(destination);
  const bool in_place = destination_text.empty() || same_folder(source, destination);

  RestructureOutcome outcome;
  std::vector<FoundFile> files;
  std::vector<std::string> folders;
  walk_tree(source, {[&](const TreeEntry& entry) {
                       if (entry.is_folder()) folders.push_back(entry.relative);
                       // In place, the files already at the top are where they belong.
                       if (entry.is_regular() && !(in_place && entry.at_top()))
                         files.push_back({entry.relative, entry.info});
                       return true;
                     },
                     [&](const std::string& relative, int error) {
                       outcome.unreadable(source, relative, error, "flatten");
                     }});
  if (files.empty() && outcome.failed_count() == 0) {
    return ActionResult::ok("No nested files found to flatten",
                            Json{{"flattened", 0}, {"files", Json::array()}});
  }

  const Placement how{state, /*move=*/true, duplicates.mode};
  for (const FoundFile& found : files) {
    if (outcome.should_stop()) break;
    const fs::path file = source / found.relative;
    const fs::path target = destination / TreeEntry::relative_name(found.relative);
    try {
      std::optional<fs::path> arrived = place(how, file, found.info, target, outcome);
      if (!arrived) continue;
      logger().info("Flattened {} to {}", file.string(), arrived->string());
      outcome.done(Json{{"original", file.string()}, {"new", arrived->string()}});
    } catch (const std::exception& e) {
      outcome.failed(file, "flatten", e);
    }
  }

  if (in_place && remove_empty) {
    // A folder before its parent, so that a chain of emptied folders goes entirely; rmdir only
    // ever removes an empty folder.
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const std::string& folder : folders) {
      if (::rmdir((source / folder).c_str()) == 0)
        logger().debug("Removed empty folder: {}", (source / folder).string());
    }
  }
  return outcome.result("Flattened", "flattened");
}

ActionResult actions::create_folder_structure(const ActionSettings& settings, ActionContext&,
                                              StateManager&) {
  const std::vector<std::string> structure = settings.get_string_list("structure");
  if (structure.empty()) return ActionResult::failure("Must specify 'structure' list of folders");
  const fs::path base = resolve_path(settings.get_string("base_path", "~/Documents"));

  Json created = Json::array();
  std::vector<std::string> failed;
  for (const std::string& entry : structure) {
    std::string error = create_problem(entry);
    if (error.empty()) {
      const fs::path folder = base / entry;
      try {
        // An existing folder counts as created; anything else in the way is an error.
        fs::create_directories(folder);
        if (!fs::is_directory(folder)) error = system_failure_text("create", folder, ENOTDIR);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (error.empty()) {
        logger().info("Created folder: {}", folder.string());
        created.push_back(entry);
        continue;
      }
    }
    logger().error("Failed to create folder {}: {}", entry, error);
    failed.push_back(entry);
  }

  std::string message = fmt::format("Created {} folders", created.size());
  if (!failed.empty()) message += fmt::format(", {} failed", failed.size());
  Json data = Json::object();
  data["created"] = created.size();
  data["failed"] = failed.size();
  data["folders"] = std::move(created);
  data["failed_folders"] = failed;
  return ActionResult(failed.empty(), message, data);
}

}  // namespace pavix
