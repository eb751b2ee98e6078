/*
 * Builds the facts the search and metadata actions report about files: local ISO times rounded to
 * the microsecond, ls-style mode strings, and regular-file lists with their lstat status.
 * regular_files_among first reads every status in parallel into per-index slots, then filters and
 * removes duplicates in one ordered pass, so the result keeps the input order.
 * regular_files_of_tree is that pass over a recursive glob of the folder.
 */
#include "actions/files/file_records.hpp"

#include <unordered_set>

#include "actions/common/path_helpers.hpp"
#include "util/parallel.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;

std::string iso_file_time(const timespec& time) {
  auto since_epoch = std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
  // Rounded, not truncated: a tv_nsec of 999999500 rounds up to the next whole second.
  auto micros = std::chrono::round<std::chrono::microseconds>(since_epoch);
  return iso_local(Clock::time_point(std::chrono::duration_cast<Clock::duration>(micros)));
}

std::string mode_string(mode_t mode) {
  std::string text(10, '-');
  switch (mode & S_IFMT) {
    case S_IFDIR:
      text[0] = 'd';
      break;
    case S_IFLNK:
      text[0] = 'l';
      break;
    case S_IFCHR:
      text[0] = 'c';
      break;
    case S_IFBLK:
      text[0] = 'b';
      break;
    case S_IFIFO:
      text[0] = 'p';
      break;
    case S_IFSOCK:
      text[0] = 's';
      break;
    default:
      break;
  }
  const mode_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                          S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
  for (int i = 0; i < 9; ++i) {
    // i % 3 picks r, w or x within each triple, e.g. i = 4 (S_IWGRP) sets text[5] to 'w'.
    if (mode & bits[i]) text[1 + i] = "rwx"[i % 3];
  }
  // The special bits take the execute place: lower case when execute is set too.
  auto special = [&](std::size_t at, mode_t bit, char letter) {
    if (!(mode & bit)) return;
    // e.g. set-user-ID with owner execute gives 's' at index 3, without execute 'S'.
    text[at] = text[at] == 'x' ? letter : static_cast<char>(letter - 'a' + 'A');
  };
  special(3, S_ISUID, 's');
  special(6, S_ISGID, 's');
  special(9, S_ISVTX, 't');
  return text;
}

std::vector<TreeFile> regular_files_among(const std::vector<fs::path>& entries) {
  std::vector<TreeFile> found(entries.size());
  std::vector<char> regular(entries.size(), 0);
  // Each index writes only its own slots, so no lock is needed; regular holds char, not bool,
  // because vector<bool> packs bits and concurrent writes to neighbours would race.
  parallel_for(entries.size(), [&]() -> IndexTask {
    return [&](std::size_t i) {
      found[i].path = entries[i];
      regular[i] =
          ::lstat(entries[i].c_str(), &found[i].status) == 0 && S_ISREG(found[i].status.st_mode);
    };
  });
  std::vector<TreeFile> files;
  files.reserve(entries.size());
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Duplicates are judged by the exact path text, so two spellings of one file both stay; the
    // first occurrence wins.
    if (regular[i] && seen.insert(entries[i].native()).second) files.push_back(std::move(found[i]));
  }
  return files;
}

std::vector<TreeFile> regular_files_of_tree(const fs::path& folder) {
  return regular_files_among(glob_with_patterns(folder, "*", /*recursive=*/true));
}

}  // namespace pavix
