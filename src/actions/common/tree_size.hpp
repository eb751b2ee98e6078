// How much the regular files of a folder tree hold, measured without following symbolic links
// and counting a file with several hard links in the tree once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pavix {

struct TreeSize {
  // Bytes (apparent sizes) and number of the distinct regular files of the tree.
  std::uintmax_t bytes = 0;
  std::uintmax_t files = 0;
  // Why the root itself could not be read; the figures are then zero.
  std::optional<std::string> failure;
  // Folders or entries below the root that could not be read, "<path>: <reason>", the first
  // kMaxListedProblems of `problem_count`; the figures leave them out.
  std::vector<std::string> problems;
  std::uintmax_t problem_count = 0;

  static constexpr std::size_t kMaxListedProblems = 10;
};

// Measures each root's tree, all of them on `threads` threads at once (parallel_walk_threads() uses
// the machine's processors). A root that is a symbolic link or not a folder fails. Throws
// pavix::Error when the run is stopped before the trees are measured.
std::vector<TreeSize> measure_trees(const std::vector<std::filesystem::path>& roots,
                                    unsigned threads);

}  // namespace pavix
