// archive_old_projects and compress_old_files: long-unused work packed into zip archives (or
// moved away). Where an original is deleted, it goes only after its archive was written under a
// temporary name, read back whole (entry count, names, sizes, CRC-32) and renamed into place
// without replacing anything, and only when the original is still what was packed.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_tree.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/sizes.hpp"
#include "actions/files/archive_output.hpp"
#include "actions/files/file_actions.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/folder_ops.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/time_text.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Prints the action's title between blank lines, followed by whether the run only reports (dry
// run) or really changes files.
void print_mode(const char* title, bool dry_run) {
  print_line();
  print_line(title);
  print_line(dry_run ? "  [DRY RUN]" : "  [LIVE]");
  print_line();
}

// Adds whole seconds and nanoseconds, then casts the sum to Clock's own duration, so any precision
// finer than Clock's tick is dropped.
Clock::time_point time_point_of(const timespec& t) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// Compares seconds first and nanoseconds only on a tie. Equal times are not earlier: {10 s, 5 ns}
// is earlier than {10 s, 7 ns}, but not earlier than itself.
bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// What a packed file was: the same file, unchanged, is what may be deleted.
struct FileState {
  // Compared together with size and modification time, so a file that was replaced by another at
  // the same path does not match.
  FileIdentity identity;
  off_t size = 0;
  timespec modified{};
  // Every field must match, nanoseconds included. A rewrite that keeps the size but changes the
  // modification time counts as a change.
  bool operator==(const FileState& other) const {
    return identity == other.identity && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};
// Takes the stat result of whichever call the caller used (fstat, lstat or the stat inside a tree
// listing).
FileState state_of(const struct stat& st) {
  return FileState{identity_of(st), st.st_size, st.st_mtim};
}

// The direct sub-folders of the projects folder (real folders, never links), in directory
// order, less the archive folder and any project holding it.
std::vector<std::string> project_names(const fs::path& projects, const fs::path& archive_folder) {
  // Names are listed through this descriptor, and fstatat resolves each one relative to it, so
  // every name is looked up in this same folder.
  UniqueFd top(::open(projects.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) throw_system_failure("open the folder", projects, errno);
  std::vector<std::string> names;
  for (const std::string& name : folder_entry_names(top.get(), projects)) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder show up as a link, so it is skipped. Any entry
    // that cannot be examined is skipped too.
    if (::fstatat(top.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    const fs::path project = projects / name;
    struct stat archive {};
    // Identity catches the archive folder even when it is spelled as a different path. The caller
    // creates the archive folder first, so this stat can succeed.
    const bool is_archive_folder =
        ::stat(archive_folder.c_str(), &archive) == 0 && identity_of(archive) == identity_of(st);
    if (is_archive_folder || lies_inside(archive_folder, project)) {
      logger().info("Not a project: {} holds the archive folder", project.string());
      continue;
    }
    names.push_back(name);
  }
  return names;
}

// Zips a project into `target` (entries begin with the project's name), then deletes the
// project, unless a file of it changed while it was packed: the archive is then removed and
// the project left as it is.
void zip_and_delete_project(const fs::path& projects, const std::string& name,
                            const std::vector<TreeFile>& files, const fs::path& target) {
  // The inner block ends the archive's lifetime before the project is read again. If the commit
  // throws, remove_tree is never reached and the project is left untouched.
  const fs::path project = projects / name;
  {
    PendingArchive archive(target, ArchiveFormat::zip);
    for (const TreeFile& file : files)
      archive.add(entry_name(name, file.relative), project / file.relative);
    archive.commit_checked_without_replacing();
  }
  // The listing is taken again after packing and compared entry by entry in order. An added,
  // removed, renamed, resized or retouched file, or the same files in a different order, all count
  // as a change.
  std::vector<TreeFile> now = regular_files_in_tree(project);
  bool unchanged = now.size() == files.size();
  for (std::size_t i = 0; unchanged && i < files.size(); ++i) {
    unchanged = now[i].relative == files[i].relative &&
                state_of(now[i].status) == state_of(files[i].status);
  }
  if (!unchanged) {
    ::unlink(target.c_str());
    throw Error("its files changed while it was archived; it was left as it is");
  }
  // Reached only after the archive was committed and every file still matches what was packed.
  remove_tree(project);
}

// `<stem>.zip` beside the file.
fs::path archive_beside(const fs::path& file) {
  // Example: "a.txt" becomes "a.zip" in the same folder. Only the last suffix is cut off.
  const std::string name = file.filename().string();
  return file.parent_path() / (name.substr(0, name.size() - last_suffix(name).size()) + ".zip");
}

// Zips one file into `target` and returns the bytes saved (the file's size less the archive's,
// possibly negative); with `delete_original`, deletes the file afterwards if it is still the
// file that was packed.
double zip_one_file(const fs::path& file, const fs::path& target, bool delete_original) {
  // O_NOFOLLOW makes the open fail on a symbolic link instead of packing the link's target. The
  // fstat below then records exactly the file being read.
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw_system_failure("read", file, errno);
  struct stat packed {};
  if (::fstat(in.get(), &packed) != 0) throw_system_failure("read", file, errno);
  {
    PendingArchive archive(target, ArchiveFormat::zip);
    // The archive reads from the descriptor already open, so the packed content belongs to the
    // same file whose state was recorded.
    archive.add_open(file.filename().string(), in.get(), packed, file);
    archive.commit_checked_without_replacing();
  }
  struct stat written {};
  // The archive's size is read only after the commit, for the savings figure.
  if (::stat(target.c_str(), &written) != 0) throw_system_failure("read", target, errno);
  if (delete_original) {
    struct stat now {};
    // The file is kept with a warning rather than an error when its path is gone or no longer
    // matches the packed state. It still counts as compressed, because its archive exists.
    if (::lstat(file.c_str(), &now) != 0 || !(state_of(now) == state_of(packed))) {
      logger().warning("Kept {}: it changed while it was compressed", file.string());
    } else if (::unlink(file.c_str()) != 0) {
      throw_system_failure("delete", file, errno);
    }
  }
  // Example: a 10 MB file packed into a 3 MB archive saves 7 MB. A file that doesn't compress can
  // give a negative number.
  return static_cast<double>(packed.st_size) - static_cast<double>(written.st_size);
}

}  // namespace

ActionResult actions::archive_old_projects(const ActionSettings& settings, ActionContext&,
                                           StateManager& state) {
  const std::string projects_text = settings.get_string("projects_folder");
  const std::string archive_text = settings.get_string("archive_folder");
  // Days may be fractional. With the default of 90, the cutoff lies 7,776,000 seconds before now.
  const double inactive_days = settings.get_number("inactive_days", 90);
  const bool compress = settings.get_bool("compress", true);
  const bool dry_run = settings.get_bool("dry_run", true);
  // Both folders are required before any path is resolved.
  if (projects_text.empty() || archive_text.empty())
    return ActionResult::failure("projects_folder and archive_folder are required");
  const fs::path projects = resolve_path(projects_text);
  const fs::path archive_folder = resolve_path(archive_text);
  std::error_code ec;
  // An error while checking is treated the same as a folder that does not exist.
  if (!fs::exists(projects, ec)) {
    return ActionResult::failure(
        fmt::format("Projects folder does not exist: {}", projects.string()));
  }
  // The throwing overload is used, so a failure here ends the action. The folder must exist before
  // project_names compares identities against it.
  fs::create_directories(archive_folder);

  print_mode("  📦 Project Archiver", dry_run);
  // The cast drops any fraction of a second. Nanoseconds are zero, so a file modified in exactly
  // the cutoff second still counts as active.
  const timespec cutoff{std::time(nullptr) - static_cast<std::time_t>(inactive_days * 86400), 0};

  Json records = Json::array();
  for (const std::string& name : project_names(projects, archive_folder)) {
    const fs::path project = projects / name;
    const std::string shown = escape_control_chars(name);
    try {
      // An empty project is skipped silently: it is neither recorded nor reported as left.
      if (fs::is_empty(project)) continue;
      const std::vector<TreeFile> files = regular_files_in_tree(project);
      if (files.empty()) throw Error("it holds folders but no files");
      // Only the modification times of regular files count, not those of the folders. The newest
      // of them decides whether the whole project is inactive.
      timespec last = files.front().status.st_mtim;
      for (const TreeFile& file : files)
        if (earlier(last, file.status.st_mtim)) last = file.status.st_mtim;
      // A single file modified at or after the cutoff keeps the whole project.
      if (!earlier(last, cutoff)) continue;

      const Clock::time_point last_time = time_point_of(last);
      print_line(
          fmt::format("  📦 {} (inactive since {})", shown, local_strftime(last_time, "%Y-%m-%d")));
      Json record = Json::object();
      record["project"] = name;
      // A dry run records the project and touches nothing.
      if (dry_run) {
        record["last_modified"] = iso_local(last_time);
        record["would_archive"] = true;
      } else if (compress) {
        const fs::path target = archive_folder / (name + ".zip");
        struct stat st {};
        // lstat makes even a dangling link at the target name count as taken. The commit also
        // refuses to replace anything.
        if (::lstat(target.c_str(), &st) == 0)
          throw Error(fmt::format("{} already exists", target.string()));
        zip_and_delete_project(projects, name, files, target);
        logger().info("Archived project {} into {}", project.string(), target.string());
        record["archive_file"] = target.string();
        record["last_modified"] = iso_local(last_time);
      } else {
        // move_recorded_for_undo receives the move as a callback. A false return is reported as
        // the target already existing.
        const fs::path target = archive_folder / name;
        if (!move_recorded_for_undo(state, project, target,
                                    [&] { return move_folder_if_free(project, target); }))
          throw Error(fmt::format("{} already exists", target.string()));
        logger().info("Moved project {} to {}", project.string(), target.string());
        record["archived_to"] = target.string();
        record["last_modified"] = iso_local(last_time);
      }
      // A record is added only after success, so the count below is the number of projects
      // archived (or, in a dry run, that would be).
      records.push_back(std::move(record));
    } catch (const std::exception& e) {
      // The log gets the raw name, while the terminal gets control characters escaped.
      logger().error("Error checking {}: {}", name, e.what());
      print_line(fmt::format("  ⚠ Left {} as it is: {}", shown, escape_control_chars(e.what())));
    }
  }

  const std::size_t count = records.size();
  Json data = Json::object();
  data["archived_count"] = count;
  data["projects"] = std::move(records);
  data["dry_run"] = dry_run;
  return ActionResult::ok(dry_run ? fmt::format("Would archive {} project(s)", count)
                                  : fmt::format("Archived {} project(s)", count),
                          data);
}

ActionResult actions::compress_old_files(const ActionSettings& settings, ActionContext&,
                                         StateManager&) {
  const std::string folder_text = settings.get_string("folder");
  // The raw setting is kept only to show the age as it was written.
  const Json age_setting = settings.get("age_days", Json(180));
  const double age_days = settings.get_number("age_days", 180);
  const std::string pattern = settings.get_string("file_pattern", "*");
  const std::string compression = settings.get_string("compression", "zip");
  const bool delete_original = settings.get_bool("delete_original");
  const bool dry_run = settings.get_bool("dry_run", true);
  if (folder_text.empty()) return ActionResult::failure("folder is required");
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec))
    return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));

  print_mode("  📦 Old File Compressor", dry_run);
  // Same cutoff arithmetic as for projects, but below it is compared with the last access time,
  // not the modification time.
  const timespec cutoff{std::time(nullptr) - static_cast<std::time_t>(age_days * 86400), 0};
  std::vector<fs::path> selected;
  std::set<FileIdentity> seen;
  for (const fs::path& path : glob_with_patterns(folder, pattern, /*recursive=*/true)) {
    struct stat st {};
    // lstat plus S_ISREG skips links, folders and special files.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file accessed at or after the cutoff is kept out.
    if (!earlier(st.st_atim, cutoff)) continue;
    // A file two patterns match is one file.
    if (seen.insert(identity_of(st)).second) selected.push_back(path);
  }
  print_line(fmt::format("  Found {} file(s) older than {} days", selected.size(),
                         display_form(age_setting)));

  std::size_t compressed = 0;
  double saved_bytes = 0;
  // In a dry run, or with any compression other than "zip", nothing is written. Only the number of
  // files found is reported.
  if (!dry_run && compression == "zip") {
    // Files that would share one archive name (a.txt and a.csv: a.zip) are all left alone: no
    // archive ever holds the wrong file or replaces another.
    std::map<fs::path, std::vector<std::string>> sharing;
    // The map is filled from every selected file before any file is packed, so a clash is known
    // before either file is touched.
    for (const fs::path& file : selected)
      sharing[archive_beside(file)].push_back(file.filename().string());
    for (const fs::path& file : selected) {
      const std::string name = file.filename().string();
      const fs::path target = archive_beside(file);
      try {
        // The key always exists, because the first pass added every target.
        const std::vector<std::string>& names = sharing[target];
        if (names.size() > 1) {
          std::string list;
          // Example: a.txt and a.csv give the list "a.txt, a.csv".
          for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
          throw Error(
              fmt::format("{} would share the archive name {}", list, target.filename().string()));
        }
        struct stat st {};
        // An archive already at that name is never replaced. That file is skipped and the rest go
        // on.
        if (::lstat(target.c_str(), &st) == 0)
          throw Error(fmt::format("{} already exists", target.string()));
        const double saved = zip_one_file(file, target, delete_original);
        saved_bytes += saved;
        ++compressed;
        logger().info("Compressed {} into {}", file.string(), target.string());
        print_line(fmt::format("  ✓ Compressed {} (saved {:.2f} MB)", escape_control_chars(name),
                               megabytes(saved)));
      } catch (const std::exception& e) {
        logger().error("Failed to compress {}: {}", file.string(), e.what());
        print_line(fmt::format("  ⚠ Skipped {}: {}", escape_control_chars(name),
                               escape_control_chars(e.what())));
      }
    }
  }

  Json data = Json::object();
  data["files_found"] = selected.size();
  data["compressed_count"] = compressed;
  data["total_saved_mb"] = rounded_megabytes(saved_bytes);
  data["dry_run"] = dry_run;
  return ActionResult::ok(dry_run ? fmt::format("Would compress {} file(s)", selected.size())
                                  : fmt::format("Compressed {} file(s)", selected.size()),
                          data);
}

}  // namespace pavix
