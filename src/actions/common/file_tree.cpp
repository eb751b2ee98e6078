/*
 * Lists and copies folder trees through open folder descriptors, never following a link below the
 * top folder. copy_tree_as_new builds the copy in a hidden temporary folder beside the target,
 * fills it through the recursion of copy_folder_contents, and renames it into place with a
 * no-replace rename, removing it on any failure. move_folder_if_free first tries a plain
 * no-replace rename and, across file systems, falls back to that copy followed by removing the
 * source. WalkExclusions holds device and inode identities, so excluded folders and the copy
 * itself are skipped under any name.
 */
#include "actions/common/file_tree.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "actions/common/file_rules.hpp"
#include "actions/common/tree_walk.hpp"
#include "storage/app_dirs.hpp"
#include "util/errors.hpp"
#include "util/random_id.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// O_NOFOLLOW makes the open fail when a link stands where a folder is expected, so a walk never
// leaves the tree through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

UniqueFd open_top_folder(const fs::path& folder) {
  // The folder the user named may itself be reached through a link; nothing below it is.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw_system_failure("open the folder", folder, errno);
  return fd;
}

// Only the low twelve mode bits are set (permissions, setuid, setgid, sticky); the access and
// modification times come from the source status.
void set_mode_and_times(int fd, const struct stat& st, const fs::path& shown) {
  if (::fchmod(fd, st.st_mode & 07777) != 0)
    throw_system_failure("set permissions of", shown, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0) throw_system_failure("set times of", shown, errno);
}

// Copies the entries of the open folder `from` into the open, empty folder `to`.
std::size_t copy_folder_contents(int from, int to, const fs::path& source, const fs::path& target,
                                 const WalkExclusions& excluded, const OwnFolders& own) {
  std::size_t files = 0;
  for (const std::string& name : folder_entry_names(from, source)) {
    const char* c_name = name.c_str();
    const fs::path from_path = source / name;
    const fs::path to_path = target / name;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW: a link is seen as a link, never as what it points at.
    if (::fstatat(from, c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the folder was listed
      throw_system_failure("read", from_path, errno);
    }
    if (excluded.excludes(st)) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub_from(::openat(from, c_name, kFolderFlags));
      if (!sub_from) throw_system_failure("open the folder", from_path, errno);
      // The check runs on the folder actually opened, so a name swapped after fstatat is still
      // judged by what was entered.
      if (own.is_own(sub_from.get())) continue;
      // The folder is created private and gets its real mode and times only after its contents are
      // in, because adding entries would change its modification time.
      if (::mkdirat(to, c_name, 0700) != 0) throw_system_failure("create", to_path, errno);
      UniqueFd sub_to(::openat(to, c_name, kFolderFlags));
      if (!sub_to) throw_system_failure("open the folder", to_path, errno);
      files +=
          copy_folder_contents(sub_from.get(), sub_to.get(), from_path, to_path, excluded, own);
      set_mode_and_times(sub_to.get(), st, to_path);
    } else if (S_ISREG(st.st_mode)) {
      UniqueFd in(::openat(from, c_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!in) throw_system_failure("read", from_path, errno);
      UniqueFd out(
          ::openat(to, c_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) throw_system_failure("create", to_path, errno);
      copy_file_contents(in.get(), out.get(), from_path, to_path);
      set_mode_and_times(out.get(), st, to_path);
      // The result of close is checked because some write errors are reported only when the file
      // is closed.
      if (::close(out.release()) != 0) throw_system_failure("write", to_path, errno);
      ++files;
    } else if (S_ISLNK(st.st_mode)) {
      // The buffer is sized from the link's length in its status, plus one byte.
      std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlinkat(from, c_name, link.data(), link.size());
      if (n < 0) throw_system_failure("read the link", from_path, errno);
      link.resize(static_cast<std::size_t>(n));
      if (::symlinkat(link.c_str(), to, c_name) != 0)
        throw_system_failure("create", to_path, errno);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(to, c_name, times, AT_SYMLINK_NOFOLLOW);
    }
    // Sockets, FIFOs and devices are not copied: they are not data.
  }
  return files;
}

}  // namespace

// Identities are compared instead of path text, so a folder reached by another name still matches.
// Each parent of the canonical path is compared, up to the root; the path itself is not. A folder
// that cannot be read, or a path that cannot be made canonical, gives false.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  struct stat top {};
  if (::stat(folder.c_str(), &top) != 0) return false;
  std::error_code ec;
  fs::path current = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  while (current.has_relative_path()) {
    current = current.parent_path();
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0 && identity_of(st) == identity_of(top)) return true;
  }
  return false;
}

void WalkExclusions::add(const fs::path& path) {
  struct stat st {};
  // lstat, so an added link excludes the link itself, not its target; a path that does not exist
  // adds nothing.
  if (::lstat(path.c_str(), &st) == 0) ids_.insert(identity_of(st));
}

void WalkExclusions::add_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) ids_.insert(identity_of(st));
}

std::vector<TreeFile> regular_files_in_tree(const fs::path& folder,
                                            const WalkExclusions& excluded) {
  std::vector<TreeFile> files;
  int top_error = 0;
  TreeVisitor visitor;
  visitor.visit = [&](const TreeEntry& entry) {
    // Returning false for an excluded entry keeps the walk from entering it; true lets the walk go
    // on into folders.
    if (excluded.excludes(entry.info)) return false;
    if (entry.is_regular()) files.push_back(TreeFile{entry.relative, entry.info});
    return true;
  };
  // Unreadable folders below the top are passed over: nothing in them is listed.
  visitor.unreadable = [&](const std::string& relative, int error) {
    // An empty relative path is the top folder itself. Only that failure is kept, and it is thrown
    // once the walk is done.
    if (relative.empty()) top_error = error;
  };
  walk_tree(folder, visitor);
  if (top_error != 0) throw_system_failure("open the folder", folder, top_error);
  return files;
}

std::size_t copy_tree_as_new(const fs::path& source, const fs::path& target,
                             const WalkExclusions& excluded) {
  UniqueFd from = open_top_folder(source);
  struct stat top {};
  if (::fstat(from.get(), &top) != 0) throw_system_failure("read", source, errno);
  fs::path parent_path = target.parent_path();
  // A bare name has an empty parent, which is taken as the working folder.
  if (parent_path.empty()) parent_path = ".";
  UniqueFd parent = open_top_folder(parent_path);
  const std::string name = target.filename().string();
  struct stat existing {};
  // This early check gives a clear message; the no-replace rename below still refuses a name taken
  // in between.
  if (::fstatat(parent.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    throw Error(fmt::format("{} already exists", target.string()));
  }

  // The temporary folder lies in the target's own folder, so the final rename stays on one file
  // system.
  const std::string temporary = fmt::format(".{}.tmp-{}", name, random_hex(8));
  if (::mkdirat(parent.get(), temporary.c_str(), 0700) != 0)
    throw_system_failure("create", parent_path / temporary, errno);
  std::size_t files = 0;
  try {
    UniqueFd to(::openat(parent.get(), temporary.c_str(), kFolderFlags));
    if (!to) throw_system_failure("open the folder", parent_path / temporary, errno);
    // The copy may lie inside its own source: it is never copied into itself.
    WalkExclusions walk = excluded;
    // The temporary folder is excluded by identity, so copying a folder to a place below itself
    // never recurses into the copy.
    walk.add_open(to.get());
    OwnFolders own;
    files = copy_folder_contents(from.get(), to.get(), source, target, walk, own);
    // The top folder's mode and times are set last, once every entry has been added to it.
    set_mode_and_times(to.get(), top, target);
    if (::renameat2(parent.get(), temporary.c_str(), parent.get(), name.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) throw Error(fmt::format("{} already exists", target.string()));
      throw_system_failure("create", target, errno);
    }
  } catch (...) {
    // Removing the partial copy may fail as well; that error is swallowed so the original
    // exception is the one rethrown.
    try {
      remove_tree_at(parent.get(), temporary.c_str(), parent_path / temporary);
    } catch (const Error&) {
      // The first error is the one to report.
    }
    throw;
  }
  ::fsync(parent.get());
  return files;
}

bool move_folder_if_free(const fs::path& source, const fs::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  int err = errno;
  // ENOTEMPTY, which a rename can give for an existing non-empty folder, counts as a taken name
  // just as EEXIST does.
  if (err == EEXIST || err == ENOTEMPTY) return false;
  if (err != EXDEV) throw_system_failure("move", source, err);
  struct stat st {};
  // Across file systems the target is checked first, and copy_tree_as_new also refuses a name that
  // is taken.
  if (::lstat(target.c_str(), &st) == 0) return false;
  copy_tree_as_new(source, target);
  // The source is removed only after the whole copy stands in place.
  remove_tree(source);
  return true;
}

}  // namespace pavix
