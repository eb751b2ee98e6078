#include "actions/files/duplicate_finder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <utility>

#include "storage/logger.hpp"
#include "util/digest.hpp"
#include "util/parallel.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Computes digest(i) for every index i of `which` over the processors; each worker has its own
// MD5 state and read buffer.
std::vector<DigestOutcome> digests_of(const std::vector<const fs::path*>& which,
                                      const std::function<std::uint64_t(std::size_t)>& limit_of,
                                      unsigned workers) {
  std::vector<DigestOutcome> outcomes(which.size());
  parallel_for(
      which.size(),
      [&]() -> IndexTask {
        auto digest = std::make_shared<Digest>("md5");
        auto buffer = std::make_shared<std::vector<char>>(kDigestReadBlock);
        return [&, digest, buffer](std::size_t i) {
          try {
            outcomes[i].hex = file_digest(*which[i], *digest, limit_of(i), *buffer);
          } catch (const std::exception& e) {
            outcomes[i].error = e.what();
          }
        };
      },
      workers);
  return outcomes;
}

struct Status {
  bool ok = false;
  std::string error;
  struct stat st {};
};

}  // namespace

std::vector<ScannedFile> scan_distinct_files(const std::vector<fs::path>& paths, bool log_errors,
                                             unsigned workers) {
  std::vector<Status> status(paths.size());
  parallel_for(
      paths.size(),
      [&]() -> IndexTask {
        return [&](std::size_t i) {
          Status& s = status[i];
          if (::stat(paths[i].c_str(), &s.st) != 0) {
            s.error = system_failure_text("read the status of", paths[i], errno);
          } else if (!S_ISREG(s.st.st_mode)) {
            s.error = paths[i].string() + " is not a regular file";
          } else {
            s.ok = true;
          }
        };
      },
      workers);

  std::vector<ScannedFile> files;
  files.reserve(paths.size());
  // A path given twice, a symbolic link beside its target, or two hard links name one file: it
  // counts once, or it would be its own duplicate and its only copy could go.
  std::map<std::pair<dev_t, ino_t>, bool> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Status& s = status[i];
    if (!s.ok) {
      if (log_errors) logger().error("Error hashing {}: {}", paths[i].string(), s.error);
      continue;
    }
    if (!seen.emplace(std::make_pair(s.st.st_dev, s.st.st_ino), true).second) continue;
    ScannedFile file;
    file.path = paths[i];
    file.size = static_cast<std::uint64_t>(s.st.st_size);
    file.modified = s.st.st_mtim;
    file.device = s.st.st_dev;
    file.inode = s.st.st_ino;
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<DigestOutcome> md5_digests(const std::vector<fs::path>& paths, std::uint64_t limit,
                                       unsigned workers) {
  std::vector<const fs::path*> which;
  which.reserve(paths.size());
  for (const auto& path : paths) which.push_back(&path);
  return digests_of(
      which, [limit](std::size_t) { return limit; }, workers);
}

DuplicateScan find_duplicates(const std::vector<fs::path>& paths,
                              const DuplicateScanOptions& options) {
  DuplicateScan scan;
  scan.files = scan_distinct_files(paths, options.log_errors, options.workers);
  const std::vector<ScannedFile>& files = scan.files;
  const std::size_t n = files.size();

  // Files of equal content have equal sizes: a size no other file has needs no reading.
  std::unordered_map<std::uint64_t, std::size_t> per_size;
  for (const auto& file : files) ++per_size[file.size];

  // The final digest of each file that has one (whole-file MD5); empty where none was needed or
  // the file could not be read.
  std::vector<std::string> digest(n);
  std::vector<bool> unreadable(n, false);
  auto note_failure = [&](std::size_t i, const std::string& error) {
    unreadable[i] = true;
    if (options.log_errors) logger().error("Error hashing {}: {}", files[i].path.string(), error);
  };

  // Stage one: every file of a shared size. A file no longer than the head block is read whole
  // at once; of a longer one, only the head block.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (per_size[files[i].size] > 1) candidates.push_back(i);
  }
  std::vector<const fs::path*> which;
  for (std::size_t i : candidates) which.push_back(&files[i].path);
  std::vector<DigestOutcome> first = digests_of(
      which,
      [&](std::size_t k) {
        return files[candidates[k]].size <= kDuplicateHeadBlock ? UINT64_MAX : kDuplicateHeadBlock;
      },
      options.workers);

  // Stage two: the longer files whose size and head block both collide are read whole.
  std::map<std::pair<std::uint64_t, std::string>, std::size_t> per_head;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    std::size_t i = candidates[k];
    if (!first[k].ok()) {
      note_failure(i, first[k].error);
    } else if (files[i].size <= kDuplicateHeadBlock) {
      digest[i] = std::move(first[k].hex);
    } else {
      ++per_head[{files[i].size, first[k].hex}];
    }
  }
  std::vector<std::size_t> whole;
  which.clear();
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    std::size_t i = candidates[k];
    if (unreadable[i] || files[i].size <= kDuplicateHeadBlock) continue;
    if (per_head[{files[i].size, first[k].hex}] > 1) {
      whole.push_back(i);
      which.push_back(&files[i].path);
    }
  }
  std::vector<DigestOutcome> full = digests_of(
      which, [](std::size_t) { return UINT64_MAX; }, options.workers);
  for (std::size_t k = 0; k < whole.size(); ++k) {
    if (full[k].ok()) {
      digest[whole[k]] = std::move(full[k].hex);
    } else {
      note_failure(whole[k], full[k].error);
    }
  }

  // Groups by digest, in the order their first file comes; single files are no group.
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<DuplicateGroup> all;
  for (std::size_t i = 0; i < n; ++i) {
    if (digest[i].empty()) continue;
    auto [it, fresh] = group_of.emplace(digest[i], all.size());
    if (fresh) all.push_back(DuplicateGroup{digest[i], {}});
    all[it->second].members.push_back(i);
  }
  for (auto& group : all) {
    if (group.members.size() > 1) scan.groups.push_back(std::move(group));
  }
  return scan;
}

}  // namespace pavix
