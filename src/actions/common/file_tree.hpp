// Whole trees walked and copied through open folder handles, so that a symbolic link
// is never followed: not at the top of a walk, not half-way down, not when a folder is swapped
// for a link while the walk runs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <filesystem>
#include <set>
#include <vector>

#include "util/folder_ops.hpp"

namespace pavix {

// A file's identity on its file system.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
inline FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// What a walk passes over: the archive being written inside the folder it packs, the backup
// folder inside the folder it copies. Paths that do not exist are ignored.
class WalkExclusions {
 public:
  void add(const std::filesystem::path& path);
  void add_open(int fd);
  void add_all(const WalkExclusions& other) { ids_.insert(other.ids_.begin(), other.ids_.end()); }
  bool excludes(const struct stat& st) const { return ids_.count(identity_of(st)) > 0; }

 private:
  std::set<FileIdentity> ids_;
};

// Whether `path` lies below `folder` (not `folder` itself), comparing folder identities of
// `path`'s existing ancestors, so that links and different spellings do not matter.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// A regular file of a tree: its path relative to the walked folder, and its status.
struct TreeFile {
  std::filesystem::path relative;
  struct stat status {};
};

// The regular files at every depth below `folder`, depth-first in directory order. Symbolic
// links are neither followed nor listed, nor are special files; the excluded entries are
// passed over, and so is what walk_tree leaves out (pavix's own folders, the hidden top entries
// of the home folder). Throws pavix::Error when `folder` cannot be opened as a folder;
// unreadable folders below it are passed over.
std::vector<TreeFile> regular_files_in_tree(const std::filesystem::path& folder,
                                            const WalkExclusions& excluded = {});

// Copies the tree of `source` into `target`, which must not exist yet: folders with their
// permission bits and times, regular files with their data, permission bits and times, symbolic
// links as links; special files and pavix's own folders are left out, and so are the excluded
// entries. The copy is made under a hidden temporary name beside `target` and renamed to it
// only when complete, so a half-made copy never carries the name; nothing is ever replaced.
// Returns the number of regular files copied. Throws pavix::Error, the partial copy removed.
std::size_t copy_tree_as_new(const std::filesystem::path& source,
                             const std::filesystem::path& target,
                             const WalkExclusions& excluded = {});

// Moves the folder `source` to `target` unless something exists there (false: nothing
// changed). Across file systems the tree is copied (copy_tree_as_new) and the source removed.
bool move_folder_if_free(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace pavix
