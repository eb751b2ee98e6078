#include "actions/files/duplicate_finder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "actions/common/file_selection.hpp"
#include "storage/logger.hpp"
#include "util/digest.hpp"
#include "util/parallel.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Files that still match after their head are read side by side in blocks of this size, at most
// this many at once; a larger set of equal-sized files is sorted by digest instead.
constexpr std::size_t kCompareBlock = std::size_t{64} * 1024;
constexpr std::size_t kMaxSideBySide = 64;

struct SizeAndHeadHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::size_t>& key) const noexcept {
    return key.second ^ (std::hash<std::uint64_t>{}(key.first) * 0x9e3779b97f4a7c15ULL);
  }
};

struct Failure {
  std::size_t index;
  std::string error;
};

// Reads until `size` bytes are in or the file ends; returns how many came.
std::size_t read_up_to(int fd, char* data, std::size_t size, const fs::path& path) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The MD5 digest of each of `which`, computed over the processors; each worker has its own
// digest state and read buffer.
std::vector<DigestOutcome> digests_of(const std::vector<const fs::path*>& which,
                                      std::uint64_t limit, unsigned workers) {
  std::vector<DigestOutcome> outcomes(which.size());
  parallel_for(
      which.size(),
      [&]() -> IndexTask {
        auto digest = std::make_shared<Digest>("md5");
        auto buffer = std::make_shared<std::vector<char>>(kDigestReadBlock);
        return [&, digest, buffer](std::size_t i) {
          try {
            outcomes[i].hex = file_digest(*which[i], *digest, limit, *buffer);
          } catch (const std::exception& e) {
            outcomes[i].error = e.what();
          }
        };
      },
      workers);
  return outcomes;
}

// What the first read of a file of a shared size tells: a hash of its head (only to tell heads
// apart quickly; files whose heads hash alike are compared byte by byte afterwards).
struct Head {
  std::string error;
  std::size_t hash = 0;
};

Head read_head(const ScannedFile& file) {
  Head head;
  try {
    UniqueFd fd = open_regular_file(file.path, /*sequential=*/false);
    char buffer[kDuplicateHeadBlock];
    std::size_t got = read_up_to(fd.get(), buffer, sizeof buffer, file.path);
    head.hash = std::hash<std::string_view>{}(std::string_view(buffer, got));
  } catch (const std::exception& e) {
    head.error = e.what();
  }
  return head;
}

// Read blocks kept by one worker from set to set, so that memory is neither cleared nor handed
// back and asked for again for every set.
class BlockPool {
 public:
  char* block(std::size_t k) {
    while (blocks_.size() <= k) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kCompareBlock));
    }
    return blocks_[k].get();
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// Splits files of one size and head into the classes of equal content, reading them side by
// side a block at a time; a file stops being read as soon as no other file shares its content so
// far. Files that cannot be read go to `failures`.
std::vector<std::vector<std::size_t>> classes_side_by_side(const std::vector<ScannedFile>& files,
                                                           const std::vector<std::size_t>& set,
                                                           BlockPool& pool,
                                                           std::vector<Failure>& failures) {
  struct Member {
    std::size_t index;
    UniqueFd fd;
    char* block;
    std::size_t length = 0;
  };
  std::vector<Member> members;
  members.reserve(set.size());
  for (std::size_t index : set) {
    try {
      members.push_back(
          Member{index, open_regular_file(files[index].path), pool.block(members.size()), 0});
    } catch (const std::exception& e) {
      failures.push_back({index, e.what()});
    }
  }
  std::vector<std::vector<std::size_t>> classes;
  std::vector<std::vector<Member*>> open;
  if (members.size() > 1) {
    open.emplace_back();
    for (auto& member : members) open.back().push_back(&member);
  }
  while (!open.empty()) {
    std::vector<std::vector<Member*>> next;
    for (const auto& group : open) {
      std::vector<std::vector<Member*>> parts;
      for (Member* member : group) {
        try {
          member->length =
              read_up_to(member->fd.get(), member->block, kCompareBlock, files[member->index].path);
        } catch (const std::exception& e) {
          failures.push_back({member->index, e.what()});
          member->fd.reset();
          continue;
        }
        auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
          return part.front()->length == member->length &&
                 std::memcmp(part.front()->block, member->block, member->length) == 0;
        });
        if (same == parts.end()) {
          parts.push_back({member});
        } else {
          same->push_back(member);
        }
      }
      for (auto& part : parts) {
        if (part.size() < 2) {
          part.front()->fd.reset();
        } else if (part.front()->length < kCompareBlock) {
          // Every member ended here with the same bytes.
          std::vector<std::size_t> indices;
          for (Member* member : part) {
            indices.push_back(member->index);
            member->fd.reset();
          }
          classes.push_back(std::move(indices));
        } else {
          next.push_back(std::move(part));
        }
      }
    }
    open = std::move(next);
  }
  return classes;
}

// The same for a set too large to hold open at once: classes by whole-file MD5 digest.
std::vector<std::vector<std::size_t>> classes_by_digest(const std::vector<ScannedFile>& files,
                                                        const std::vector<std::size_t>& set,
                                                        std::vector<Failure>& failures) {
  std::vector<const fs::path*> which;
  for (std::size_t index : set) which.push_back(&files[index].path);
  std::vector<DigestOutcome> outcomes = digests_of(which, UINT64_MAX, 1);
  std::vector<std::vector<std::size_t>> classes;
  std::unordered_map<std::string, std::size_t> class_of;
  for (std::size_t k = 0; k < set.size(); ++k) {
    if (!outcomes[k].ok()) {
      failures.push_back({set[k], outcomes[k].error});
      continue;
    }
    auto [it, fresh] = class_of.emplace(outcomes[k].hex, classes.size());
    if (fresh) classes.emplace_back();
    classes[it->second].push_back(set[k]);
  }
  std::erase_if(classes, [](const auto& c) { return c.size() < 2; });
  return classes;
}

ScannedFile scanned(fs::path path, const struct stat& st) {
  ScannedFile file;
  file.path = std::move(path);
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.modified = st.st_mtim;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  return file;
}

}  // namespace

std::vector<std::size_t> first_entry_of_each_file(const std::vector<struct stat>& status) {
  std::vector<std::size_t> first;
  first.reserve(status.size());
  std::unordered_set<FileId, FileIdHash> seen;
  seen.reserve(status.size());
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (seen.insert(FileId{status[i].st_dev, status[i].st_ino}).second) first.push_back(i);
  }
  return first;
}

std::vector<DigestOutcome> md5_digests(const std::vector<fs::path>& paths, std::uint64_t limit,
                                       unsigned workers) {
  std::vector<const fs::path*> which;
  which.reserve(paths.size());
  for (const auto& path : paths) which.push_back(&path);
  return digests_of(which, limit, workers);
}

DuplicateScan find_duplicates(std::vector<fs::path> paths, const std::vector<struct stat>& status,
                              const DuplicateScanOptions& options) {
  DuplicateScan scan;
  // One file under several names counts once, or it would be its own duplicate and its only
  // copy could go.
  const std::vector<std::size_t> first = first_entry_of_each_file(status);
  scan.files.reserve(first.size());
  for (std::size_t i : first) {
    if (S_ISREG(status[i].st_mode)) scan.files.push_back(scanned(std::move(paths[i]), status[i]));
  }
  const std::vector<ScannedFile>& files = scan.files;

  // Files of equal content have equal sizes: a size no other file has needs no reading.
  std::unordered_map<std::uint64_t, std::size_t> per_size;
  for (const auto& file : files) ++per_size[file.size];
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (per_size[files[i].size] > 1) candidates.push_back(i);
  }

  // Stage one: the head of every file of a shared size.
  std::vector<Head> heads(candidates.size());
  parallel_for(
      candidates.size(),
      [&]() -> IndexTask {
        return [&](std::size_t k) { heads[k] = read_head(files[candidates[k]]); };
      },
      options.workers);

  // Sets of files of one size and head, to be compared whole.
  std::vector<Failure> failures;
  std::unordered_map<std::pair<std::uint64_t, std::size_t>, std::size_t, SizeAndHeadHash> set_of;
  std::vector<std::vector<std::size_t>> sets;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const std::size_t i = candidates[k];
    if (!heads[k].error.empty()) {
      failures.push_back({i, std::move(heads[k].error)});
      continue;
    }
    auto [it, fresh] = set_of.emplace(std::make_pair(files[i].size, heads[k].hash), sets.size());
    if (fresh) sets.emplace_back();
    sets[it->second].push_back(i);
  }
  heads.clear();
  std::erase_if(sets, [](const auto& set) { return set.size() < 2; });
  // The largest sets first, so that the processors finish together.
  std::stable_sort(sets.begin(), sets.end(), [&](const auto& a, const auto& b) {
    return files[a.front()].size * a.size() > files[b.front()].size * b.size();
  });

  // Stage two: each set's files compared whole, the sets spread over the processors.
  std::vector<std::vector<std::vector<std::size_t>>> set_classes(sets.size());
  std::vector<std::vector<Failure>> set_failures(sets.size());
  parallel_for(
      sets.size(),
      [&]() -> IndexTask {
        auto pool = std::make_shared<BlockPool>();
        return [&, pool](std::size_t s) {
          set_classes[s] = sets[s].size() <= kMaxSideBySide
                               ? classes_side_by_side(files, sets[s], *pool, set_failures[s])
                               : classes_by_digest(files, sets[s], set_failures[s]);
        };
      },
      options.workers);
  std::vector<std::vector<std::size_t>> classes;
  for (auto& found : set_classes) {
    for (auto& c : found) classes.push_back(std::move(c));
  }
  for (auto& found : set_failures) {
    for (auto& failure : found) failures.push_back(std::move(failure));
  }

  if (options.log_errors) {
    std::sort(failures.begin(), failures.end(),
              [](const Failure& a, const Failure& b) { return a.index < b.index; });
    for (const Failure& failure : failures) {
      logger().error("Error hashing {}: {}", files[failure.index].path.string(), failure.error);
    }
  }

  // Groups in the order their first file comes.
  std::erase_if(classes, [](const auto& c) { return c.size() < 2; });
  std::sort(classes.begin(), classes.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  for (auto& members : classes) scan.groups.push_back(DuplicateGroup{{}, std::move(members)});

  if (options.digests) {
    // One member of each group is read for the digest; another if that one has gone since.
    parallel_for(
        scan.groups.size(),
        [&]() -> IndexTask {
          auto digest = std::make_shared<Digest>("md5");
          return [&, digest](std::size_t g) {
            for (std::size_t i : scan.groups[g].members) {
              try {
                scan.groups[g].digest = file_digest(files[i].path, *digest);
                return;
              } catch (const std::exception&) {
              }
            }
          };
        },
        options.workers);
  }
  return scan;
}

DuplicateScan find_duplicates(std::vector<fs::path> paths, const DuplicateScanOptions& options) {
  std::vector<struct stat> status(paths.size());
  std::vector<std::string> errors(paths.size());
  parallel_for(
      paths.size(),
      [&]() -> IndexTask {
        return [&](std::size_t i) {
          if (::stat(paths[i].c_str(), &status[i]) != 0) {
            errors[i] = system_failure_text("read the status of", paths[i], errno);
            status[i].st_mode = 0;
          } else if (!S_ISREG(status[i].st_mode)) {
            errors[i] = paths[i].string() + " is not a regular file";
          }
        };
      },
      options.workers);
  if (options.log_errors) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!errors[i].empty()) logger().error("Error hashing {}: {}", paths[i].string(), errors[i]);
    }
  }
  return find_duplicates(std::move(paths), status, options);
}

}  // namespace pavix
