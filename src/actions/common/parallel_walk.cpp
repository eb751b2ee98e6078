#include "actions/common/parallel_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "engine/stop_flag.hpp"
#include "util/errors.hpp"
#include "util/parallel.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// An open folder, kept open while folders found in it still wait to be opened through it.
struct OpenFolder {
  explicit OpenFolder(DIR* d) : dir(d) {}
  ~OpenFolder() { ::closedir(dir); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* dir;
};

// A folder waiting to be read: a root (no parent, opened by its path) or a folder found in
// its parent (opened by its name through the parent's descriptor).
struct PendingFolder {
  std::shared_ptr<OpenFolder> parent;
  std::string name;
  fs::path path;
  std::size_t root = 0;
};

class Walk {
 public:
  explicit Walk(ParallelWalkVisitor& visitor) : visitor_(visitor) {}

  void add_root(std::size_t root, const fs::path& path) {
    pending_.push_back(PendingFolder{nullptr, path.string(), path, root});
  }

  void run(unsigned threads) {
    // The workers answer to the stop request of the run that started the walk.
    const std::shared_ptr<RunStop> run_stop = current_run_stop();
    run_workers(threads, [&] {
      RunStopScope scope(run_stop);
      work();
    });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Takes folders off the shared stack (latest first, so that open folders stay few) until
  // none is left and no thread is still reading one that may add more.
  void work() {
    for (;;) {
      PendingFolder folder;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !pending_.empty() || busy_ == 0; });
        if (stopped_ || pending_.empty()) {
          ready_.notify_all();
          return;
        }
        folder = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
      }
      std::vector<PendingFolder> found;
      try {
        if (stop_requested()) throw Error("stopped before the walk was complete");
        read(folder, found);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stopped_ = true;
      }
      {
        std::lock_guard lock(mutex_);
        --busy_;
        for (auto& next : found) pending_.push_back(std::move(next));
      }
      ready_.notify_all();
    }
  }

  void read(PendingFolder& folder, std::vector<PendingFolder>& found) {
    const bool is_root = folder.parent == nullptr;
    const int at = is_root ? AT_FDCWD : ::dirfd(folder.parent->dir);
    const int fd =
        ::openat(at, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int open_error = errno;
    folder.parent.reset();
    if (fd < 0) {
      if (is_root || open_error != ENOENT)
        visitor_.error(folder.root, folder.path, open_error, is_root);
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int err = errno;
      ::close(fd);
      visitor_.error(folder.root, folder.path, err, is_root);
      return;
    }
    auto open = std::make_shared<OpenFolder>(dir);
    const int dir_fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) visitor_.error(folder.root, folder.path, errno, is_root);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat figures {};
      if (::fstatat(dir_fd, entry->d_name, &figures, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
        if (errno != ENOENT) visitor_.error(folder.root, folder.path / name, errno, false);
        continue;
      }
      if (visitor_.entry(folder.root, folder.path, name, figures) && S_ISDIR(figures.st_mode)) {
        found.push_back(PendingFolder{open, std::string(name), folder.path / name, folder.root});
      }
    }
  }

  ParallelWalkVisitor& visitor_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<PendingFolder> pending_;
  std::size_t busy_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace

unsigned parallel_walk_threads() {
  return std::clamp(available_processors(), 1u, 8u);
}

void walk_trees_in_parallel(const std::vector<fs::path>& roots, ParallelWalkVisitor& visitor,
                            unsigned threads) {
  Walk walk(visitor);
  // Pushed last to first, so that the first root is read first.
  for (std::size_t i = roots.size(); i-- > 0;) walk.add_root(i, roots[i]);
  walk.run(std::max(1u, threads));
}

}  // namespace pavix
