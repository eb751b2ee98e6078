// Walking folder trees without following symbolic links, on one thread or several: each entry
// is read with its own figures (lstat) through the descriptor of the folder holding it, and a
// folder is entered through that descriptor with O_NOFOLLOW, so a link swapped in during the
// walk is never followed either.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace pavix {

// What a walk reports. With more than one thread the calls come from all of them at once, so
// an implementation must be safe to call concurrently.
class ParallelWalkVisitor {
 public:
  virtual ~ParallelWalkVisitor() = default;
  // One entry below root number `root` (the roots themselves are not reported): its folder,
  // its name in that folder and its own figures. A folder is entered when this returns true.
  virtual bool entry(std::size_t root, const std::filesystem::path& folder, std::string_view name,
                     const struct stat& figures) = 0;
  // A folder that could not be opened or read, or an entry whose figures could not be read:
  // `is_root` tells that it is the root itself (a root that is a symbolic link or not a folder
  // is refused so, with ENOTDIR).
  virtual void error(std::size_t root, const std::filesystem::path& path, int err,
                     bool is_root) = 0;
};

// The threads a walk may use: the processors this process may run on, at most 8.
unsigned parallel_walk_threads();

// Walks the trees below `roots` on `threads` threads (the calling thread is one of them),
// folder by folder until none is left. Entries that vanish during the walk are passed over.
// Throws pavix::Error when the run is stopped (stop_flag.hpp) before the walk ends, and
// rethrows the first exception a visitor call throws, once every thread has finished.
void walk_trees_in_parallel(const std::vector<std::filesystem::path>& roots,
                            ParallelWalkVisitor& visitor, unsigned threads = 1);

}  // namespace pavix
