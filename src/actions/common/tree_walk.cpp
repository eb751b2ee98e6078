#include "actions/common/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "actions/common/path_helpers.hpp"
#include "storage/app_dirs.hpp"
#include "util/folder_ops.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

class Walker {
 public:
  Walker(const TreeVisitor& visitor, bool rooted_at_home)
      : visitor_(visitor), rooted_at_home_(rooted_at_home) {}

  // Walks the folder open as `fd` (taken over), whose path below the root is `relative`.
  void walk(int fd, const std::string& relative) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      report(relative, errno);
      ::close(fd);
      return;
    }
    // The whole listing first: a visitor may change the folder while its entries are handled.
    int error = 0;
    std::vector<std::string> names = read_entry_names(dir, error);
    // A listing cut short leaves entries unseen: the folder counts as not (wholly) read.
    if (error != 0) report(relative, error);

    const int folder_fd = ::dirfd(dir);
    const bool skip_hidden = rooted_at_home_ && relative.empty();
    for (const std::string& name : names) {
      if (skip_hidden && name.front() == '.') continue;
      TreeEntry entry;
      entry.relative.reserve(relative.size() + 1 + name.size());
      entry.relative.append(relative);
      if (!relative.empty()) entry.relative.push_back('/');
      entry.relative.append(name);
      if (::fstatat(folder_fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) report(entry.relative, errno);
        continue;
      }
      if (!entry.is_folder()) {
        visitor_.visit(entry);
        continue;
      }
      // A folder is opened before it is shown, so that pavix's own folders stay out of the tree
      // altogether (neither shown, entered, emptied nor removed).
      int child = ::openat(folder_fd, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (child >= 0 && own_.is_own(child)) {
        ::close(child);
        continue;
      }
      const int open_error = errno;
      if (!visitor_.visit(entry)) {
        if (child >= 0) ::close(child);
        continue;
      }
      if (child < 0) {
        // Gone, or replaced by a link or a file since it was listed: nothing of it to walk.
        if (open_error != ENOENT && open_error != ELOOP && open_error != ENOTDIR)
          report(entry.relative, open_error);
        continue;
      }
      walk(child, entry.relative);
    }
    ::closedir(dir);
  }

  void report(const std::string& relative, int error) const {
    if (visitor_.unreadable) visitor_.unreadable(relative, error);
  }

  bool own(const fs::path& root) const { return own_.holds(root); }

 private:
  const TreeVisitor& visitor_;
  const bool rooted_at_home_;
  const OwnFolders own_;
};

}  // namespace

void walk_tree(const fs::path& root, const TreeVisitor& visitor) {
  Walker walker(visitor, is_home_folder(root));
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    walker.report(std::string(), errno);
    return;
  }
  if (walker.own(root)) {
    ::close(fd);
    return;
  }
  walker.walk(fd, std::string());
}

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    // A trailing separator parses as an empty last component; it names the same folder.
    if (out->empty() && std::next(out) == outer.end()) break;
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

}  // namespace pavix
