// sync_folders: a one-way mirror of a source tree. Only regular files are mirrored; neither tree
// is walked through a symbolic link, a destination file is only ever replaced whole (a copy in a
// temporary file renamed over it), and a link in the destination is replaced, never written
// through. Nothing in the source is ever changed.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/tree_walk.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/organize_common.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether the relative path `relative` is `part` or lies below it ("" holds everything).
bool within(std::string_view relative, std::string_view part) {
  return part.empty() || relative == part ||
         (relative.size() > part.size() && relative.starts_with(part) &&
          relative[part.size()] == '/');
}

// The folders of the destination tree, opened one component at a time without following links
// and kept open while the sync works in them.
class DestinationFolders {
 public:
  explicit DestinationFolders(fs::path root) : root_(std::move(root)) {
    root_fd_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) throw_system_failure("open", root_, errno);
  }

  // The folder `relative` below the root ("" for the root). With `create`, missing folders are
  // made and a link standing in for one is replaced by a real folder, so that nothing is
  // written through it. Throws pavix::Error.
  int open(std::string_view relative, bool create) {
    if (relative.empty()) return root_fd_.get();
    std::string key(relative);
    if (auto it = open_.find(key); it != open_.end()) return it->second.get();
    const int parent = open(TreeEntry::relative_folder(relative), create);
    const std::string name(TreeEntry::relative_name(relative));
    UniqueFd fd(open_child(parent, name));
    if (!fd && create) {
      const int error = errno;
      struct stat st {};
      const bool link = (error == ELOOP || error == ENOTDIR) &&
                        ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      if (link) {
        // The name is a link: it goes (its target is untouched) and a real folder takes it.
        // (Another worker may have replaced it already.)
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
          throw_system_failure("replace the link", root_ / key, errno);
        logger().info("Replaced the link {} with a folder", (root_ / key).string());
      }
      if (link || error == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
          throw_system_failure("create", root_ / key, errno);
        fd.reset(open_child(parent, name));
      } else {
        // Another worker may have put a folder in the link's place since the first try.
        fd.reset(open_child(parent, name));
        if (!fd) errno = error;
      }
    }
    if (!fd) throw_system_failure("open", root_ / key, errno);
    // A bounded number stay open (per worker, well inside the usual limit of 1024 descriptors);
    // the walk order visits a folder's files close together.
    if (open_.size() >= kMaxOpen) open_.clear();
    return open_.emplace(std::move(key), std::move(fd)).first->second.get();
  }

 private:
  static constexpr std::size_t kMaxOpen = 64;

  static int open_child(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  fs::path root_;
  UniqueFd root_fd_;
  std::unordered_map<std::string, UniqueFd> open_;
};

// What the sync needs to know of an entry that is not a folder.
struct Stamp {
  std::string relative;
  mode_t mode;
  timespec modified;
};

// One side of the sync, as its walk found it.
struct Tree {
  std::vector<Stamp> entries;        // source: its regular files; destination: every non-folder
  std::vector<std::string> folders;  // every folder below the root
  std::vector<std::pair<std::string, int>> unread;  // parts that could not be read, with errno
  std::optional<int> root_error;
};

Tree walk(const fs::path& root, bool regular_files_only) {
  Tree tree;
  walk_tree(root,
            {[&](const TreeEntry& entry) {
               if (entry.is_folder()) {
                 tree.folders.push_back(entry.relative);
               } else if (entry.is_regular() || !regular_files_only) {
                 tree.entries.push_back({entry.relative, entry.info.st_mode, entry.info.st_mtim});
               }
               return true;
             },
             [&](const std::string& relative, int error) {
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
  void copied(const std::string& relative) { copied_.push_back(relative); }
  void updated(const std::string& relative) { updated_.push_back(relative); }
  void deleted(const std::string& relative) { deleted_.push_back(relative); }
  void failed(const std::string& relative, std::string_view what, std::string_view error) {
    logger().error("Failed to {} {}: {}", what, relative, error);
    failed_.push_back(relative);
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

// One file to copy: new (claiming a free name, or replacing a link or other non-file), or an
// update of an older destination file.
struct CopyStep {
  const Stamp* file;
  bool update;
  bool replace;
  std::optional<std::string> error;
};

// New files and files newer in the source (when updates are asked for), in walk order.
std::vector<CopyStep> plan_copies(const Tree& from, const Tree& to, bool update_existing) {
  std::unordered_map<std::string_view, const Stamp*> existing;
  existing.reserve(to.entries.size());
  for (const Stamp& entry : to.entries) existing.emplace(entry.relative, &entry);
  std::vector<CopyStep> steps;
  for (const Stamp& file : from.entries) {
    auto found = existing.find(file.relative);
    if (found == existing.end()) {
      steps.push_back({&file, false, false, std::nullopt});
    } else if (!S_ISREG(found->second->mode)) {
      steps.push_back({&file, false, true, std::nullopt});
    } else if (update_existing && later(file.modified, found->second->modified)) {
      steps.push_back({&file, true, true, std::nullopt});
    }
  }
  return steps;
}

// Makes the copies, on as many threads as there are processors (up to four) for a large sync.
// Workers claim runs of consecutive files, so each mostly works in folders of its own.
void copy_files(const fs::path& source, const fs::path& destination, std::vector<CopyStep>& steps) {
  constexpr std::size_t kRun = 64;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    std::optional<DestinationFolders> folders;
    for (std::size_t begin; (begin = next.fetch_add(kRun)) < steps.size();) {
      const std::size_t end = std::min(begin + kRun, steps.size());
      for (std::size_t i = begin; i < end; ++i) {
        CopyStep& step = steps[i];
        const std::string& relative = step.file->relative;
        const fs::path target = destination / relative;
        try {
          if (!folders) folders.emplace(destination);
          const int folder = folders->open(TreeEntry::relative_folder(relative), /*create=*/true);
          if (!copy_file_into(source / relative, folder,
                              std::string(TreeEntry::relative_name(relative)), step.replace,
                              target)) {
            throw Error(fmt::format("cannot copy to {}: a file appeared there during the sync",
                                    target.string()));
          }
        } catch (const std::exception& e) {
          step.error = e.what();
        }
      }
    }
  };
  const unsigned threads = steps.size() < 4 * kRun ? 1 : std::min(available_processors(), 4u);
  run_workers(threads, worker);
}

// Deletes destination files the source lacks, then the folders left empty, except where a part
// of the source could not be read: what it holds is unknown, so nothing that may match it goes.
void delete_extra_files(const Tree& from, const Tree& to, DestinationFolders& folders,
                        SyncOutcome& outcome) {
  std::unordered_set<std::string_view> in_source;
  in_source.reserve(from.entries.size());
  for (const Stamp& file : from.entries) in_source.insert(file.relative);
  auto unknown = [&](std::string_view relative) {
    return std::any_of(from.unread.begin(), from.unread.end(),
                       [&](const auto& part) { return within(relative, part.first); });
  };

  for (const Stamp& file : to.entries) {
    if (!S_ISREG(file.mode) || in_source.count(file.relative) > 0) continue;
    if (unknown(file.relative)) {
      logger().info("Kept {}: the matching part of the source could not be read", file.relative);
      continue;
    }
    try {
      const int folder = folders.open(TreeEntry::relative_folder(file.relative), false);
      const std::string name(TreeEntry::relative_name(file.relative));
      if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        throw_system_failure("delete", file.relative, errno);
      logger().info("Deleted {} (not in the source)", file.relative);
      outcome.deleted(file.relative);
    } catch (const std::exception& e) {
      outcome.failed(file.relative, "delete", e.what());
    }
  }

  // A folder before its parent, so that a chain of emptied folders goes entirely.
  std::vector<std::string> sorted = to.folders;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  for (const std::string& folder : sorted) {
    if (unknown(folder)) continue;
    try {
      const int parent = folders.open(TreeEntry::relative_folder(folder), false);
      const std::string name(TreeEntry::relative_name(folder));
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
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
  if (auto problem = own_folder_problem(source)) return ActionResult::failure(*problem);
  if (auto problem = nesting_problem(source, destination)) return ActionResult::failure(*problem);
  fs::create_directories(destination);

  // Both trees are read at once: listing them is most of a sync that finds little to do.
  Tree from, to;
  std::atomic<int> next_walk{0};
  run_workers(2, [&] {
    for (int walk_index; (walk_index = next_walk.fetch_add(1)) < 2;) {
      if (walk_index == 0)
        from = walk(source, /*regular_files_only=*/true);
      else
        to = walk(destination, /*regular_files_only=*/false);
    }
  });
  if (from.root_error)
    return ActionResult::failure(system_failure_text("read", source, *from.root_error));
  if (to.root_error)
    return ActionResult::failure(system_failure_text("read", destination, *to.root_error));

  SyncOutcome outcome;
  for (const auto& [part, error] : from.unread)
    outcome.failed(part, "sync", system_failure_text("read", source / part, error));
  for (const auto& [part, error] : to.unread)
    outcome.failed(part, "sync", system_failure_text("read", destination / part, error));

  std::vector<CopyStep> steps = plan_copies(from, to, update_existing);
  copy_files(source, destination, steps);
  for (const CopyStep& step : steps) {
    if (step.error)
      outcome.failed(step.file->relative, "sync", *step.error);
    else if (step.update)
      outcome.updated(step.file->relative);
    else
      outcome.copied(step.file->relative);
  }

  DestinationFolders folders(destination);
  if (delete_extra) delete_extra_files(from, to, folders, outcome);
  return outcome.result(delete_extra);
}

}  // namespace pavix
