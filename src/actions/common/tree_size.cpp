/*
 * Measures folder trees in parallel: measure_trees gives one SizeVisitor a slot per root, lets
 * walk_trees_in_parallel call its entry and error hooks from several threads, and then collects
 * the results. Byte and file totals go into per-root atomic counters, so counting a file needs no
 * lock. The per-root hard-link sets and the problem records share a single mutex. The results are
 * read only after the walk has returned.
 */
#include "actions/common/tree_size.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "actions/common/parallel_walk.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

class SizeVisitor : public ParallelWalkVisitor {
 public:
  // Both vectors are sized once, here, and never resized, because a vector of atomics cannot be
  // grown.
  explicit SizeVisitor(std::size_t roots) : trees_(roots), sums_(roots) {}

  bool entry(std::size_t root, const fs::path&, std::string_view,
             const struct stat& figures) override {
    // Symbolic links, pipes and devices add nothing. For these non-regular entries the result is
    // true only for a folder, and every regular file returns false.
    if (!S_ISREG(figures.st_mode)) return S_ISDIR(figures.st_mode);
    // Only a file with other names can be met twice; the others need no bookkeeping.
    if (figures.st_nlink > 1) {
      std::lock_guard lock(mutex_);
      // The set holds (device, inode) pairs for each root. A second name of an already counted
      // file fails the emplace and is not added again, but a file shared by two roots is counted
      // in each.
      if (!trees_[root].linked.emplace(figures.st_dev, figures.st_ino).second) return false;
    }
    // Relaxed ordering is enough here because the totals are loaded only in results, after the
    // walk has finished.
    sums_[root].bytes.fetch_add(static_cast<std::uintmax_t>(figures.st_size),
                                std::memory_order_relaxed);
    sums_[root].files.fetch_add(1, std::memory_order_relaxed);
    return false;
  }

  void error(std::size_t root, const fs::path& path, int err, bool is_root) override {
    std::lock_guard lock(mutex_);
    TreeSize& size = trees_[root].size;
    // A root that cannot be read records only the reason. results then leaves its bytes and files
    // at zero.
    if (is_root) {
      size.failure = system_failure_text("read the folder", path, err);
      return;
    }
    // Only the first 10 texts are kept, while the count covers every failure. For example, 25
    // unreadable entries keep 10 texts and a problem_count of 25.
    if (size.problems.size() < TreeSize::kMaxListedProblems) {
      size.problems.push_back(system_failure_text("read", path, err));
    }
    ++size.problem_count;
  }

  // The TreeSize values are moved out of trees_, so this is meant to be called once.
  std::vector<TreeSize> results() {
    std::vector<TreeSize> sizes;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
      TreeSize size = std::move(trees_[i].size);
      if (!size.failure) {
        size.bytes = sums_[i].bytes.load();
        size.files = sums_[i].files.load();
      }
      sizes.push_back(std::move(size));
    }
    return sizes;
  }

 private:
  struct Tree {
    TreeSize size;
    std::set<std::pair<dev_t, ino_t>> linked;
  };
  struct Sums {
    std::atomic<std::uintmax_t> bytes{0};
    std::atomic<std::uintmax_t> files{0};
  };
  std::mutex mutex_;
  std::vector<Tree> trees_;
  std::vector<Sums> sums_;
};

}  // namespace

std::vector<TreeSize> measure_trees(const std::vector<fs::path>& roots, unsigned threads) {
  SizeVisitor visitor(roots.size());
  walk_trees_in_parallel(roots, visitor, threads);
  return visitor.results();
}

}  // namespace pavix
