// clean_temp_files: deletes old files matching temporary-file patterns. Temporary folders are
// shared with other users and programs, so each file is deleted through its folder opened one
// component at a time without following links, and only when it is still the very file that
// was found, still old.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "actions/common/file_tree.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/sizes.hpp"
#include "actions/files/file_actions.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

struct TempFile {
  fs::path folder;    // the searched folder it was found in
  fs::path relative;  // its path below that folder
  struct stat status {};
};

// Deletes the file unless it changed since it was found: another file (or a link) in its
// place, or one modified since the cutoff. Throws pavix::Error.
void delete_if_unchanged(const TempFile& file, std::time_t cutoff) {
  const fs::path path = file.folder / file.relative;
  UniqueFd top(::open(file.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) throw_system_failure("open the folder", file.folder, errno);
  UniqueFd folder = open_folder_below(top.get(), file.relative.parent_path(), path.parent_path());
  const std::string name = file.relative.filename().string();
  struct stat now {};
  if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    throw_system_failure("read", path, errno);
  if (!S_ISREG(now.st_mode) || identity_of(now) != identity_of(file.status))
    throw Error("another file has taken its place since it was found");
  if (now.st_mtime >= cutoff) throw Error("it was modified since it was found");
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) throw_system_failure("delete", path, errno);
}

std::vector<std::string> default_folders() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return {ec ? std::string("/tmp") : temp.string()};
}

}  // namespace

ActionResult actions::clean_temp_files(const ActionSettings& settings, ActionContext&,
                                       StateManager&) {
  const std::vector<std::string> folders =
      settings.has("folders") ? settings.get_string_list("folders") : default_folders();
  const double age_days = settings.get_number("age_days", 30);
  const std::vector<std::string> patterns =
      settings.has("file_patterns") ? settings.get_string_list("file_patterns")
                                    : std::vector<std::string>{"*.tmp", "*.cache", "*.log"};
  const bool dry_run = settings.get_bool("dry_run", true);

  print_line();
  print_line("  🧹 Temp File Cleaner");
  print_line(dry_run ? "  [DRY RUN]" : "  [LIVE]");
  print_line();
  const std::time_t now = std::time(nullptr);
  const std::time_t cutoff = now - static_cast<std::time_t>(age_days * 86400);

  std::vector<TempFile> found;
  double total_bytes = 0;
  for (const std::string& folder_text : folders) {
    const fs::path folder = resolve_path(folder_text);
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    print_line(fmt::format("  Scanning {}...", escape_control_chars(folder.string())));
    for (const std::string& pattern : patterns) {
      for (const fs::path& path : glob_with_patterns(folder, pattern, /*recursive=*/true)) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
          logger().error("Error checking {}: {}", path.string(), system_error_text(errno));
          continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_mtime >= cutoff) continue;
        found.push_back(TempFile{folder, path.lexically_relative(folder), st});
        total_bytes += static_cast<double>(st.st_size);
        logger().debug("Temp file {} ({} days old)", path.string(), (now - st.st_mtime) / 86400);
      }
    }
  }
  print_line();
  print_line(fmt::format("  Found {} file(s) ({:.2f} MB)", found.size(), megabytes(total_bytes)));

  std::size_t deleted = 0;
  if (!dry_run) {
    // A file matched by two patterns is listed twice; it is deleted once.
    std::set<FileIdentity> gone;
    for (const TempFile& file : found) {
      if (gone.count(identity_of(file.status))) continue;
      try {
        delete_if_unchanged(file, cutoff);
        gone.insert(identity_of(file.status));
        ++deleted;
      } catch (const std::exception& e) {
        logger().error("Failed to delete {}: {}", (file.folder / file.relative).string(), e.what());
      }
    }
    print_line(fmt::format("  ✓ Deleted {} file(s)", deleted));
  }

  Json data = Json::object();
  data["files_found"] = found.size();
  data["total_size_mb"] = rounded_megabytes(total_bytes);
  data["deleted_count"] = deleted;
  data["dry_run"] = dry_run;
  const std::string size = fmt::format("{:.2f} MB", megabytes(total_bytes));
  return ActionResult::ok(dry_run
                              ? fmt::format("Would delete {} temp file(s) ({})", found.size(), size)
                              : fmt::format("Deleted {} temp file(s) ({})", found.size(), size),
                          data);
}

}  // namespace pavix
