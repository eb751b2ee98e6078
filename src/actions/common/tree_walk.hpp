// Walking a whole folder tree the way every file action does: symbolic links are listed as
// links and never followed, each entry comes with its own status (device, inode, type, times),
// and a folder that cannot be read is reported rather than silently missing.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pavix {

struct TreeEntry {
  // The entry's path below the root, components joined by "/" ("docs/readme.txt"). Plain text:
  // a large tree is walked without building a path object per entry.
  std::string relative;
  // The entry's own status (lstat: a link is a link, whatever it points to).
  struct stat info {};

  bool is_regular() const { return S_ISREG(info.st_mode); }
  bool is_folder() const { return S_ISDIR(info.st_mode); }
  bool is_link() const { return S_ISLNK(info.st_mode); }
  // Whether the entry lies directly in the root.
  bool at_top() const { return relative.find('/') == std::string::npos; }
  std::string_view name() const { return relative_name(relative); }

  // The last component of a relative path, and the folder above it ("" at the top).
  static std::string_view relative_name(std::string_view relative) {
    return relative.substr(relative.rfind('/') + 1);
  }
  static std::string_view relative_folder(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  }
};

// The same device and inode: one file, one folder.
inline bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct TreeVisitor {
  // Called for every entry below the root, depth-first: each folder right before what it holds,
  // in the order the file system lists them. Returning false for a folder leaves it unentered
  // (the return value is ignored for other entries).
  std::function<bool(const TreeEntry&)> visit;
  // A part of the tree that could not be read: a folder that cannot be opened or listed ("" for
  // the root itself), or an entry whose status cannot be read, with the errno value. Entries
  // that vanish while the walk runs are left out without a report. May be empty.
  std::function<void(const std::string& relative, int error)> unreadable;
};

// Walks the tree below `root` (a link given as the root itself is followed: the caller named
// it). Folders are opened relative to their parent without following links, so a folder swapped
// for a link during the walk is not entered either. pavix's own folders (OwnFolders) are no part
// of any tree: a root inside one has nothing below it, and one found below the root is passed
// over. Rooted at the home folder itself, the walk also passes over the hidden entries at the
// top (~/.ssh, the dotfiles), as file searches do.
void walk_tree(const std::filesystem::path& root, const TreeVisitor& visitor);

// Whether `inner` is `outer` or lies below it, comparing the paths component by component (both
// should be canonical).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace pavix
