// move_files, copy_files and rename_files.
#include <fmt/format.h>

#include <system_error>

#include "actions/common/file_batch.hpp"
#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "util/json.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// This uses the error_code form, so any error, such as a target that does not exist, reads as "not
// the same file" instead of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Creates the destination when asked to; returns the failure message when it is missing.
std::optional<std::string> prepare_destination(const fs::path& destination, bool create) {
  std::error_code ec;
  // An error while checking counts as "missing". The create_directories call below has no
  // error_code, so a failure to create the folder throws out of transfer_files.
  if (fs::exists(destination, ec)) return std::nullopt;
  if (!create) return fmt::format("Destination folder does not exist: {}", destination.string());
  fs::create_directories(destination);
  logger().info("Created destination folder: {}", destination.string());
  return std::nullopt;
}

struct Transfer {
  bool move;  // else copy
};

// The shared loop of move_files and copy_files.
ActionResult transfer_files(const ActionSettings& settings, StateManager& state, Transfer kind) {
  // The defaults differ by kind: a move goes from ~/Downloads to ~/Documents, a copy from
  // ~/Documents to ~/Backups. "source" and "destination" are accepted as other names for the keys.
  const std::string source_text =
      settings.get_string("source_folder", kind.move ? "~/Downloads" : "~/Documents", {"source"});
  const std::string destination_text = settings.get_string(
      "destination_folder", kind.move ? "~/Documents" : "~/Backups", {"destination"});
  const std::string pattern = settings.get_string("file_pattern", "*", {"pattern"});
  const bool create = settings.get_bool("create_destination", true);

  // The destination is checked, and created if needed, before any source is searched. A missing
  // destination therefore fails without touching a file.
  const fs::path destination = resolve_path(destination_text);
  if (auto missing = prepare_destination(destination, create))
    return ActionResult::failure(*missing);

  SelectedFiles selected =
      previous_or_searched_files(settings, source_text, pattern, "Source folder does not exist");
  if (selected.error) return ActionResult::failure(*selected.error);
  std::vector<fs::path> files = std::move(selected.files);

  const char* count_key = kind.move ? "moved" : "copied";
  // An empty selection is a success with a zero count, not a failure.
  if (files.empty()) {
    Json data = Json::object();
    data[count_key] = 0;
    data["files"] = Json::array();
    return ActionResult::ok(fmt::format("No files found matching pattern: {}", pattern), data);
  }

  FileBatch batch;
  for (const fs::path& file : files) {
    // A stop is honoured between files. The files already moved or copied stay where they went.
    if (batch.should_stop()) break;
    // Only the file name is kept, so files found in subfolders of the source land directly in the
    // destination folder.
    fs::path target = destination / file.filename();
    // A file already where it would go (the destination lies inside the searched tree) stays;
    // moving or copying it onto itself would only rename it on every run.
    if (same_file(file, target)) {
      logger().debug("Already in place: {}", file.string());
      continue;
    }
    try {
      if (kind.move) {
        fs::path arrived = move_for_undo(state, file, target);
        logger().info("Moved {} to {}", file.string(), arrived.string());
      } else {
        fs::path copy = copy_file_no_replace(file, target);
        logger().info("Copied {} to {}", file.string(), copy.string());
      }
      batch.done(file);
    } catch (const std::exception& e) {
      // A failing file is recorded in the batch, and the loop goes on with the next one.
      batch.failed(file, kind.move ? "move" : "copy", e);
    }
  }
  return batch.result(kind.move ? "Moved" : "Copied", count_key);
}

// A name that would leave the file's folder or vanish is refused.
bool usable_file_name(const std::string& name) {
  // For example, "a/b", "." and "" are refused. A slash or a NUL byte would make the name leave
  // the folder or end early.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string replace_all(std::string text, const std::string& find, const std::string& replace) {
  std::size_t at = 0;
  while ((at = text.find(find, at)) != std::string::npos) {
    text.replace(at, find.size(), replace);
    at += replace.size();
  }
  return text;
}

}  // namespace

ActionResult actions::move_files(const ActionSettings& settings, ActionContext&,
                                 StateManager& state) {
  return transfer_files(settings, state, Transfer{true});
}

ActionResult actions::copy_files(const ActionSettings& settings, ActionContext&,
                                 StateManager& state) {
  return transfer_files(settings, state, Transfer{false});
}

// Renames are moves within one folder and are recorded for undo like move_files' moves.
ActionResult actions::rename_files(const ActionSettings& settings, ActionContext&,
                                   StateManager& state) {
  const std::string folder_text = settings.get_string("folder", "~/Documents");
  const std::string pattern = settings.get_string("file_pattern", "*");
  const std::string find = settings.get_string("find");
  const std::string replace = settings.get_string("replace");
  const bool preview = settings.get_bool("preview");
  if (find.empty()) return ActionResult::failure("Must specify 'find' pattern");

  SelectedFiles selected =
      previous_or_searched_files(settings, folder_text, pattern, "Folder does not exist");
  if (selected.error) return ActionResult::failure(*selected.error);
  std::vector<fs::path> candidates = std::move(selected.files);
  std::vector<fs::path> files;
  // Only the file name is searched for `find`, not the folder path.
  for (auto& file : candidates) {
    if (file.filename().string().find(find) != std::string::npos) files.push_back(std::move(file));
  }
  if (files.empty()) {
    return ActionResult::ok("No files found matching criteria",
                            Json{{"renamed", 0}, {"files", Json::array()}});
  }

  Json preview_list = Json::array();
  FileBatch batch;
  for (const fs::path& file : files) {
    // A preview ignores the stop flag, because it changes nothing and should list every file.
    if (!preview && batch.should_stop()) break;
    const std::string old_name = file.filename().string();
    const std::string new_name = replace_all(old_name, find, replace);
    // Even in a preview, an unusable new name is recorded as a failure and is left out of the
    // preview list.
    if (!usable_file_name(new_name)) {
      batch.failed(file, "rename",
                   fmt::format("the new name '{}' is not a usable file name", new_name));
      continue;
    }
    fs::path target = file.parent_path() / new_name;
    // The target is the same file when the name does not really change, for example when `replace`
    // equals `find`. Such a file is not sent through free_name and is not moved.
    const bool unchanged = same_file(file, target);
    if (!unchanged) target = free_name(target);
    preview_list.push_back(Json{{"old", old_name}, {"new", target.filename().string()}});
    if (preview) continue;
    try {
      // An unchanged file is counted as done under its own path, without any move.
      fs::path arrived = unchanged ? file : move_for_undo(state, file, target);
      logger().info("Renamed {} to {}", file.string(), arrived.string());
      batch.done(Json{{"old", file.string()}, {"new", arrived.string()}});
    } catch (const std::exception& e) {
      batch.failed(file, "rename", e);
    }
  }

  if (preview) {
    // The count is the size of the preview list, which holds only the files whose new names were
    // usable.
    return ActionResult::ok(fmt::format("Preview: {} files would be renamed", preview_list.size()),
                            Json{{"renamed", 0}, {"preview", preview_list}});
  }
  return batch.result("Renamed", "renamed");
}

}  // namespace pavix
