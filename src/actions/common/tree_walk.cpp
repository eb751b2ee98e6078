#include "actions/common/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace pavix {
namespace fs = std::filesystem;
namespace {

class Walker {
 public:
  explicit Walker(const TreeVisitor& visitor) : visitor_(visitor) {}

  // Walks the folder open as `fd` (taken over), whose path below the root is `relative`.
  void walk(int fd, const std::string& relative) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      report(relative, errno);
      ::close(fd);
      return;
    }
    // The whole listing first: a visitor may change the folder while its entries are handled.
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    // A listing cut short leaves entries unseen: the folder counts as not (wholly) read.
    if (errno != 0) report(relative, errno);

    const int folder_fd = ::dirfd(dir);
    for (const std::string& name : names) {
      TreeEntry entry;
      entry.relative.reserve(relative.size() + 1 + name.size());
      entry.relative.append(relative);
      if (!relative.empty()) entry.relative.push_back('/');
      entry.relative.append(name);
      if (::fstatat(folder_fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) report(entry.relative, errno);
        continue;
      }
      const bool enter = visitor_.visit(entry);
      if (!enter || !entry.is_folder()) continue;
      int child = ::openat(folder_fd, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (child < 0) {
        // Gone, or replaced by a link or a file since it was listed: nothing of it to walk.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) report(entry.relative, errno);
        continue;
      }
      walk(child, entry.relative);
    }
    ::closedir(dir);
  }

  void report(const std::string& relative, int error) const {
    if (visitor_.unreadable) visitor_.unreadable(relative, error);
  }

 private:
  const TreeVisitor& visitor_;
};

}  // namespace

void walk_tree(const fs::path& root, const TreeVisitor& visitor) {
  Walker walker(visitor);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    walker.report(std::string(), errno);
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
