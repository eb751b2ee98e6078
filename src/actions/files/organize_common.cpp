/*
 * Shared helpers for the organize actions. They find the source folder setting, check folder and
 * category names, and gather the files to sort, either from the previous step's data or from a
 * search of the source folder. CategoryTable maps lower-case extensions to category names.
 * FilePlacer puts each file into its target folder, creating the folder when needed, and either
 * moves it through move_for_undo with the shared StateManager or copies it without replacing
 * anything. FilePlacer caches each folder's device and inode so a file already in its target
 * folder stays put. OrganizeOutcome turns the organized, left and failed counts into the action's
 * message and data.
 */
#include "actions/files/organize_common.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "engine/action_settings.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/system_error.hpp"
#include "util/text.hpp"

namespace pavix::organize {
namespace fs = std::filesystem;

// "source_folder" (or its other name "source") is tried first, then "folder", and only then the
// fallback.
std::string source_folder_setting(const ActionSettings& settings, std::string_view fallback) {
  std::string text = settings.get_string("source_folder", "", {"source"});
  if (text.empty()) text = settings.get_string("folder", fallback);
  return text;
}

// An error from status is reported the same way as a folder that does not exist.
std::optional<std::string> folder_problem(const fs::path& folder, std::string_view label) {
  std::error_code ec;
  fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status)) return fmt::format("{} does not exist: {}", label, folder.string());
  if (!fs::is_directory(status))
    return fmt::format("{} is not a folder: {}", label, folder.string());
  return std::nullopt;
}

// Rejects any name that would not be exactly one folder inside the base, such as "a/b" or "..",
// and names holding a NUL character.
std::optional<std::string> folder_name_problem(std::string_view what, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fmt::format(
        "{} '{}' cannot be a folder name: it must be one folder inside the base folder "
        "(not empty, not '.' or '..', and without '/')",
        what, name);
  }
  return std::nullopt;
}

FilesToOrganize files_to_organize(const ActionSettings& settings, const std::string& folder_text,
                                  const std::string& patterns) {
  FilesToOrganize found;
  // With previous step data, no folder is checked and source_folder stays empty.
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    found.files = std::move(previous.files);
    found.from_previous = true;
    return found;
  }
  found.source_folder = resolve_path(folder_text);
  if (auto problem = folder_problem(found.source_folder, "Source folder")) {
    found.error = std::move(problem);
    return found;
  }
  SelectedFiles selected =
      previous_or_searched_files(settings, folder_text, patterns, "Source folder does not exist");
  found.files = std::move(selected.files);
  found.error = std::move(selected.error);
  return found;
}

// Lower-cased so that ".JPG" and ".jpg" find the same category.
std::string extension_of(const fs::path& file) {
  return ascii_lower(last_suffix(file.filename().string()));
}

CategoryTable::CategoryTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    add(row.name, std::vector<std::string>(row.extensions.begin(), row.extensions.end()));
  }
}

// Each name gets the next index into names_, and the extension map stores that index.
void CategoryTable::add(const std::string& name, const std::vector<std::string>& extensions) {
  const std::size_t index = names_.size();
  names_.push_back(name);
  // emplace keeps an extension an earlier category already lists: the first category wins.
  for (const auto& extension : extensions) by_extension_.emplace(ascii_lower(extension), index);
}

const std::string* CategoryTable::find(const std::string& extension) const {
  // An empty extension never matches, even if a category lists an empty text.
  if (extension.empty()) return nullptr;
  auto it = by_extension_.find(extension);
  return it == by_extension_.end() ? nullptr : &names_[it->second];
}

// Every path is looked up once and cached. A folder that is missing, or that is not a folder, is
// cached as empty, so place must erase that entry after creating the folder.
std::optional<FilePlacer::FolderId> FilePlacer::folder_id(const fs::path& folder) {
  auto [it, fresh] = folders_.try_emplace(folder);
  if (fresh) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      it->second = FolderId{st.st_dev, st.st_ino};
    }
  }
  return it->second;
}

FilePlacer::Placed FilePlacer::place(const fs::path& file, const fs::path& folder) {
  // Example: for Downloads/Images, the folder is looked up or created, then compared by device and
  // inode with the file's parent.
  std::optional<FolderId> target = folder_id(folder);
  if (!target) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error(system_failure_text("create the folder", folder, ec.value()));
    // The empty entry cached before the folder existed is dropped, so the next call reads the
    // folder anew.
    folders_.erase(folder);
    target = folder_id(folder);
    if (!target) throw Error(fmt::format("cannot use {} as a folder", folder.string()));
  }
  // Comparing device and inode catches a file that is already in its target folder even when the
  // path is spelled differently. Such a file is not moved or copied.
  if (folder_id(file.parent_path()) == target) {
    logger().debug("Already in place: {}", file.string());
    return Placed{file, true};
  }
  const fs::path wanted = folder / file.filename();
  if (move_) {
    // The path the file ended up at is logged and returned, which need not be the wanted path.
    fs::path arrived = move_for_undo(state_, file, wanted);
    logger().info("Organized {} into {}", file.string(), arrived.string());
    return Placed{std::move(arrived), false};
  }
  // The copy goes to a path that replaces nothing, and that path is returned.
  fs::path copy = copy_file_no_replace(file, wanted);
  logger().info("Copied {} to {}", file.string(), copy.string());
  return Placed{std::move(copy), false};
}

// Example message: "Organized 5 files by type, 2 uncategorized, 1 failed". The left part appears
// only when the action names a left key and some files were left.
ActionResult OrganizeOutcome::result(std::string_view how, const Json& extra) const {
  std::string message = fmt::format("Organized {} files {}", batch_.done_count(), how);
  if (!left_key_.empty() && !left_.empty())
    message += fmt::format(", {} {}", left_.size(), left_key_);
  if (batch_.failed_count() > 0) message += fmt::format(", {} failed", batch_.failed_count());
  message += batch_.stop_note();

  Json data = Json::object();
  data["organized"] = batch_.done_count();
  // Extra keys are written after "organized". Any later key with the same name overwrites the
  // extra one.
  for (const auto& [key, value] : extra.items()) data[key] = value;
  if (!left_key_.empty()) data[left_key_] = left_.size();
  data["failed"] = batch_.failed_count();
  data["files"] = batch_.done_files();
  if (!left_key_.empty()) data[left_key_ + "_files"] = left_;
  data["failed_files"] = batch_.failed_files();
  if (batch_.interrupted()) data["interrupted"] = true;
  // Counts as success only when no file failed and the loop was not stopped early.
  return ActionResult(batch_.failed_count() == 0 && !batch_.stopped(), message, data);
}

// Has the same "organized" and "files" fields as a normal result, so readers of the data find them
// when nothing was found.
Json nothing_found() {
  Json data = Json::object();
  data["organized"] = 0;
  data["files"] = Json::array();
  return data;
}

}  // namespace pavix::organize
