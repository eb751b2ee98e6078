/*
 * Walks, lists and removes folders through open descriptors, using openat and unlinkat relative to
 * a parent, so that each step acts on the folder already opened instead of looking a path up
 * again. open_folder_below duplicates the starting descriptor and descends one component at a
 * time. folder_entry_names opens a fresh descriptor for a listing and hands the DIR to
 * read_entry_names. remove_tree opens the parent and calls remove_tree_at, which recurses through
 * folder_entry_names on each subfolder before removing it. Failures become thrown errors through
 * throw_system_failure, naming the path passed as shown.
 */
#include "util/folder_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "util/errors.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// O_NOFOLLOW makes openat fail on a symbolic link and O_DIRECTORY on anything that is not a
// folder, so each component opened with these flags is a real folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

UniqueFd open_folder_below(int top, const fs::path& relative, const fs::path& shown) {
  // Working on a duplicate leaves the caller's descriptor as it was; the duplicate itself is
  // returned when relative names no component, e.g. an empty path or ".".
  UniqueFd current(::dup(top));
  if (!current) throw_system_failure("open the folder", shown, errno);
  for (const fs::path& part : relative) {
    // An empty component comes from a trailing slash, and "." names the same folder, so both are
    // skipped.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      throw Error(fmt::format("cannot open the folder {}: it climbs out with ..", shown.string()));
    }
    UniqueFd next(::openat(current.get(), part.c_str(), kFolderFlags));
    if (!next) throw_system_failure("open the folder", shown, errno);
    current = std::move(next);
  }
  return current;
}

std::vector<std::string> read_entry_names(DIR* dir, int& error) {
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, so errno is cleared before each call and
  // a nonzero value after the loop marks a failure only.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  error = errno;
  return names;
}

std::vector<std::string> folder_entry_names(int folder, const fs::path& shown) {
  // The listing reads through its own descriptor, opened afresh so that it starts at the top.
  int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) throw_system_failure("read the folder", shown, errno);
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    // errno is saved before close can change it; a failed fdopendir leaves own to be closed here,
    // while on success closedir closes it.
    int err = errno;
    ::close(own);
    throw_system_failure("read the folder", shown, err);
  }
  int err = 0;
  std::vector<std::string> names = read_entry_names(dir, err);
  ::closedir(dir);
  if (err != 0) throw_system_failure("read the folder", shown, err);
  return names;
}

void remove_tree_at(int parent, const char* name, const fs::path& shown) {
  // A plain unlinkat removes a file or a symbolic link itself. The folder path below is taken only
  // when unlinkat refuses with EISDIR or EPERM, which POSIX allows for a folder. ENOENT counts as
  // already removed.
  if (::unlinkat(parent, name, 0) == 0) return;
  int err = errno;
  if (err == ENOENT) return;
  if (err != EISDIR && err != EPERM) throw_system_failure("remove", shown, err);
  // Opening with kFolderFlags means an entry that is now a link makes this open fail instead of
  // descending through it.
  UniqueFd folder(::openat(parent, name, kFolderFlags));
  if (!folder) throw_system_failure("remove", shown, errno);
  for (const std::string& entry : folder_entry_names(folder.get(), shown))
    remove_tree_at(folder.get(), entry.c_str(), shown / entry);
  // The folder is emptied first because AT_REMOVEDIR removes only an empty folder.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw_system_failure("remove", shown, errno);
}

void remove_tree(const fs::path& path) {
  fs::path parent_path = path.parent_path();
  // A bare name such as "x" has an empty parent path, so the current folder is used.
  if (parent_path.empty()) parent_path = ".";
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) throw_system_failure("remove", path, errno);
  remove_tree_at(parent.get(), path.filename().c_str(), path);
}

}  // namespace pavix
