// backup_folder: a dated copy of a folder, or a dated zip archive of it, in a backup location.
// An existing backup of the same name is never replaced.
#include <fmt/format.h>
#include <sys/stat.h>

#include "actions/common/file_tree.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/archive_output.hpp"
#include "actions/files/file_actions.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Any other format string falls back to eight digits: year, month, day. The stamp is local time,
// so two runs on the same day (or in the same minute with HH-MM) produce the same name, which
// refuse_existing then rejects.
std::string backup_stamp(const std::string& format) {
  const Clock::time_point now = Clock::now();
  if (format == "YYYY-MM-DD") return local_strftime(now, "%Y-%m-%d");
  if (format == "YYYY-MM-DD_HH-MM") return local_strftime(now, "%Y-%m-%d_%H-%M");
  return local_strftime(now, "%Y%m%d");
}

// lstat does not follow links, so any entry, even a link to nothing, makes the name taken.
void refuse_existing(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0)
    throw Error(fmt::format("a backup named {} already exists", target.string()));
}

}  // namespace

ActionResult actions::backup_folder(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string source_text = settings.get_string("source_folder", "~/Documents");
  const std::string location_text = settings.get_string("backup_location", "~/Backups");
  const bool compression = settings.get_bool("compression");
  const std::string stamp_format = settings.get_string("timestamp_format", "YYYY-MM-DD");
  try {
    const fs::path source = resolve_path(source_text);
    const fs::path location = resolve_path(location_text);
    std::error_code ec;
    if (!fs::exists(source, ec)) {
      return ActionResult::failure(
          fmt::format("Source folder does not exist: {}", source.string()));
    }
    // This throws when the location cannot be created, and the catch below turns that into a
    // failure result.
    fs::create_directories(location);
    const std::string name = source.filename().string() + "_" + backup_stamp(stamp_format);
    // Backups kept inside the folder they back up are not backed up again into every new one.
    WalkExclusions excluded;
    // Example: a source of ~/Documents with a location of ~/Documents/Backups excludes
    // ~/Documents/Backups from the walk.
    if (lies_inside(location, source)) excluded.add(location);

    Json data = Json::object();
    if (compression) {
      const fs::path target = location / (name + ".zip");
      // A taken name fails here before any archive data is written; commit_without_replacing
      // checks the name again at the rename.
      refuse_existing(target);
      PendingArchive archive(target, ArchiveFormat::zip);
      // The archive may be written inside the source, so the walk also skips the archive's own
      // temporary file and target.
      WalkExclusions walk = excluded;
      walk.add_all(archive.exclusions());
      for (const TreeFile& file : regular_files_in_tree(source, walk))
        archive.add(entry_name(source.filename(), file.relative), source / file.relative);
      archive.commit_without_replacing();
      logger().info("Created backup archive {} of {}", target.string(), source.string());
      data["backup"] = target.string();
      data["files"] = archive.entries();
      data["compressed"] = true;
      return ActionResult::ok(fmt::format("Created backup archive: {}", target.filename().string()),
                              data);
    }

    const fs::path target = location / name;
    refuse_existing(target);
    // The count it returns is reported as the number of files copied.
    const std::size_t files = copy_tree_as_new(source, target, excluded);
    logger().info("Created backup {} of {}", target.string(), source.string());
    data["backup"] = target.string();
    data["files"] = files;
    data["compressed"] = false;
    return ActionResult::ok(fmt::format("Created backup: {}", name), data);
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Failed to create backup: {}", e.what()), e);
    return ActionResult::failure(fmt::format("Failed to create backup: {}", e.what()));
  }
}

}  // namespace pavix
