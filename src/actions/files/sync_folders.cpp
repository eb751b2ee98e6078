// sync_folders: a one-way mirror of a source tree. Only regular files are mirrored; neither tree
// is walked through a symbolic link, a destination file is only ever replaced whole (a copy in a
// temporary file renamed over it), and a link in the destination is replaced, never written
// through. Nothing in the source is ever changed.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/tree_walk.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/organize_common.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The folders of the destination tree, opened one component at a time without following links
// and kept open while the sync works in them.
class DestinationFolders {
 public:
  explicit DestinationFolders(fs::path root) : root_(std::move(root)) {
    root_fd_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) throw_system_failure("open", root_, errno);
  }

  // The folder `relative` below the root. With `create`, missing folders are made and a link
  // standing in for one is replaced by a real folder, so that nothing is written through it.
  // Throws pavix::Error.
  int open(const fs::path& relative, bool create) {
    if (relative.empty()) return root_fd_.get();
    const std::string key = relative.string();
    if (auto it = open_.find(key); it != open_.end()) return it->second.get();
    const int parent = open(relative.parent_path(), create);
    const std::string name = relative.filename().string();
    UniqueFd fd(open_child(parent, name));
    if (!fd && create) {
      const int error = errno;
      struct stat st {};
      const bool link = (error == ELOOP || error == ENOTDIR) &&
                        ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      if (link) {
        // The name is a link: it goes (its target is untouched) and a real folder takes it.
        if (::unlinkat(parent, name.c_str(), 0) != 0)
          throw_system_failure("replace the link", root_ / relative, errno);
        logger().info("Replaced the link {} with a folder", (root_ / relative).string());
      }
      if (link || error == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
          throw_system_failure("create", root_ / relative, errno);
        fd.reset(open_child(parent, name));
      } else {
        errno = error;
      }
    }
    if (!fd) throw_system_failure("open", root_ / relative, errno);
    // A bounded number stay open; the walk order visits a folder's files close together.
    if (open_.size() >= kMaxOpen) open_.clear();
    return open_.emplace(key, std::move(fd)).first->second.get();
  }

 private:
  static constexpr std::size_t kMaxOpen = 256;

  static int open_child(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  fs::path root_;
  UniqueFd root_fd_;
  std::unordered_map<std::string, UniqueFd> open_;
};

// One side of the sync, as its walk found it.
struct Tree {
  std::vector<TreeEntry> files;                          // regular files, in walk order
  std::vector<std::string> folders;                      // every folder below the root
  std::unordered_map<std::string, struct stat> entries;  // every entry, by relative path
  std::vector<std::pair<fs::path, int>> unread;          // parts that could not be read, with errno
  std::optional<int> root_error;
};

Tree walk(const fs::path& root, bool keep_entries) {
  Tree tree;
  walk_tree(root, {[&](const TreeEntry& entry) {
                     if (entry.is_regular()) tree.files.push_back(entry);
                     if (entry.is_folder()) tree.folders.push_back(entry.relative.string());
                     if (keep_entries) tree.entries.emplace(entry.relative.string(), entry.info);
                     return true;
                   },
                   [&](const fs::path& relative, int error) {
                     if (relative.empty())
                       tree.root_error = error;
                     else
                       tree.unread.emplace_back(relative, error);
                   }});
  return tree;
}

// Why the two folders cannot be synced: one inside the other (or both the same) would delete
// the source's own files or make the destination grow on every run.
std::optional<std::string> nesting_problem(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const fs::path real_source = fs::canonical(source, ec);
  if (ec) return std::nullopt;  // the walk reports what cannot be read
  const fs::path real_destination = fs::weakly_canonical(destination, ec);
  if (ec) return std::nullopt;
  if (real_source == real_destination)
    return fmt::format("Source and destination are the same folder: {}", source.string());
  if (path_within(real_destination, real_source))
    return fmt::format("Destination folder is inside the source folder: {}", destination.string());
  if (path_within(real_source, real_destination))
    return fmt::format("Source folder is inside the destination folder: {}", source.string());
  return std::nullopt;
}

class SyncOutcome {
 public:
  void copied(const fs::path& relative) { copied_.push_back(relative.string()); }
  void updated(const fs::path& relative) { updated_.push_back(relative.string()); }
  void deleted(const fs::path& relative) { deleted_.push_back(relative.string()); }
  void failed(const fs::path& relative, std::string_view what, std::string_view error) {
    logger().error("Failed to {} {}: {}", what, relative.string(), error);
    failed_.push_back(relative.string());
  }

  ActionResult result(bool delete_extra) const {
    std::string message = fmt::format("Synced {} new, {} updated", copied_.size(), updated_.size());
    if (delete_extra) message += fmt::format(", {} deleted", deleted_.size());
    if (!failed_.empty()) message += fmt::format(", {} failed", failed_.size());
    logger().info("{}", message);
    Json data = Json::object();
    data["copied"] = copied_.size();
    data["updated"] = updated_.size();
    data["deleted"] = deleted_.size();
    data["failed"] = failed_.size();
    data["copied_files"] = copied_;
    data["updated_files"] = updated_;
    data["deleted_files"] = deleted_;
    data["failed_files"] = failed_;
    return ActionResult(failed_.empty(), message, data);
  }

 private:
  std::vector<std::string> copied_, updated_, deleted_, failed_;
};

// Copies new files and files newer in the source.
void copy_files(const fs::path& source, const fs::path& destination, const Tree& from,
                const Tree& to, bool update_existing, DestinationFolders& folders,
                SyncOutcome& outcome) {
  for (const TreeEntry& file : from.files) {
    const std::string key = file.relative.string();
    auto existing = to.entries.find(key);
    const bool have_file = existing != to.entries.end() && S_ISREG(existing->second.st_mode);
    if (have_file && !(update_existing && later(file.info.st_mtim, existing->second.st_mtim))) {
      continue;
    }
    // A name held by something other than a regular file (a link, most often) is replaced by
    // the copy; a name found free is only ever claimed, never replaced.
    const bool replace = existing != to.entries.end();
    const fs::path target = destination / file.relative;
    try {
      const int folder = folders.open(file.relative.parent_path(), /*create=*/true);
      if (!copy_file_into(source / file.relative, folder, file.relative.filename().string(),
                          replace, target)) {
        throw Error(fmt::format("cannot copy to {}: a file appeared there during the sync",
                                target.string()));
      }
      if (have_file)
        outcome.updated(file.relative);
      else
        outcome.copied(file.relative);
    } catch (const std::exception& e) {
      outcome.failed(file.relative, "sync", e.what());
    }
  }
}

// Deletes destination files the source lacks, then the folders left empty, except where a part
// of the source could not be read: what it holds is unknown, so nothing that may match it goes.
void delete_extra_files(const Tree& from, const Tree& to, DestinationFolders& folders,
                        SyncOutcome& outcome) {
  std::unordered_set<std::string> in_source;
  in_source.reserve(from.files.size());
  for (const TreeEntry& file : from.files) in_source.insert(file.relative.string());
  auto unknown = [&](const fs::path& relative) {
    return std::any_of(from.unread.begin(), from.unread.end(),
                       [&](const auto& part) { return path_within(relative, part.first); });
  };

  for (const TreeEntry& file : to.files) {
    if (in_source.count(file.relative.string()) > 0) continue;
    if (unknown(file.relative)) {
      logger().info("Kept {}: the matching part of the source could not be read",
                    file.relative.string());
      continue;
    }
    try {
      const int folder = folders.open(file.relative.parent_path(), /*create=*/false);
      if (::unlinkat(folder, file.relative.filename().c_str(), 0) != 0 && errno != ENOENT)
        throw_system_failure("delete", file.relative, errno);
      logger().info("Deleted {} (not in the source)", file.relative.string());
      outcome.deleted(file.relative);
    } catch (const std::exception& e) {
      outcome.failed(file.relative, "delete", e.what());
    }
  }

  // A folder before its parent, so that a chain of emptied folders goes entirely.
  std::vector<std::string> sorted = to.folders;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  for (const std::string& folder : sorted) {
    const fs::path relative(folder);
    if (unknown(relative)) continue;
    try {
      const int parent = folders.open(relative.parent_path(), /*create=*/false);
      ::unlinkat(parent, relative.filename().c_str(), AT_REMOVEDIR);
    } catch (const std::exception&) {
      // A folder that cannot be reached or removed simply stays.
    }
  }
}

}  // namespace

ActionResult actions::sync_folders(const ActionSettings& settings, ActionContext&, StateManager&) {
  const fs::path source = resolve_path(settings.get_string("source_folder", "~/Documents"));
  const fs::path destination = resolve_path(settings.get_string("destination_folder", "~/Backups"));
  const bool delete_extra = settings.get_bool("delete_extra");
  const bool update_existing = settings.get_bool("update_existing", true);

  if (auto problem = organize::folder_problem(source, "Source folder"))
    return ActionResult::failure(*problem);
  if (auto problem = nesting_problem(source, destination)) return ActionResult::failure(*problem);
  fs::create_directories(destination);

  const Tree from = walk(source, /*keep_entries=*/false);
  if (from.root_error)
    return ActionResult::failure(system_failure_text("read", source, *from.root_error));
  const Tree to = walk(destination, /*keep_entries=*/true);
  if (to.root_error)
    return ActionResult::failure(system_failure_text("read", destination, *to.root_error));

  SyncOutcome outcome;
  for (const auto& [part, error] : from.unread)
    outcome.failed(part, "sync", system_failure_text("read", source / part, error));
  for (const auto& [part, error] : to.unread)
    outcome.failed(part, "sync", system_failure_text("read", destination / part, error));

  DestinationFolders folders(destination);
  copy_files(source, destination, from, to, update_existing, folders, outcome);
  if (delete_extra) delete_extra_files(from, to, folders, outcome);
  return outcome.result(delete_extra);
}

}  // namespace pavix
