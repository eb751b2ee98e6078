// Finding files with the same content, fast: the files are looked at once (size and times, no
// symbolic link followed beyond what the caller handed in), entries that are one and the same
// file (a path given twice, a link beside its target, hard links) count once, only sizes shared
// by several files are read at all, a short head block is hashed before whole files, and the
// reading is spread over the processors. The groups, their order and their members are exactly
// those that an MD5 digest of every file, in the order given, would give.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace pavix {

// A file as its status was read (links followed).
struct ScannedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  timespec modified{};
  dev_t device = 0;
  ino_t inode = 0;
};

struct DuplicateGroup {
  // The MD5 digest (lower-case hex) its members share.
  std::string digest;
  // Indices into DuplicateScan::files, in order.
  std::vector<std::size_t> members;
};

struct DuplicateScan {
  // The files given, in order, without those whose status could not be read or that are no
  // regular file, each file once (the first path that names it).
  std::vector<ScannedFile> files;
  // The digests shared by more than one readable file, in the order their first file was met.
  std::vector<DuplicateGroup> groups;
};

struct DuplicateScanOptions {
  // Log "Error hashing <path>: <reason>" for a file that cannot be read (else skip it quietly).
  bool log_errors = true;
  // Threads that read and hash (0: one per available processor).
  unsigned workers = 0;
};

// The head block hashed before a whole file is.
inline constexpr std::uint64_t kDuplicateHeadBlock = 4096;

DuplicateScan find_duplicates(const std::vector<std::filesystem::path>& paths,
                              const DuplicateScanOptions& options = {});

// The files of `paths` as their status reads (links followed), each file once, in order; those
// that cannot be read or are no regular file are left out (logged as errors when asked).
std::vector<ScannedFile> scan_distinct_files(const std::vector<std::filesystem::path>& paths,
                                             bool log_errors = true, unsigned workers = 0);

// One file's digest, or why it could not be read.
struct DigestOutcome {
  std::string hex;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The MD5 digest of each file's first `limit` bytes (whole files by default), computed over the
// processors, in the order of `paths`.
std::vector<DigestOutcome> md5_digests(const std::vector<std::filesystem::path>& paths,
                                       std::uint64_t limit = UINT64_MAX, unsigned workers = 0);

}  // namespace pavix
