// Finding files with the same content, fast: entries that are one and the same file (a path
// given twice, a link beside its target, hard links) count once, only sizes shared by several
// files are read at all, a short head block is read before whole files, files that still match
// are compared side by side block by block (so no digest has to be computed for them), and the
// reading is spread over the processors. The groups, their order and their members are those that
// an MD5 digest of every file, in the order given, would give; the one difference is in the
// files' favour: two different files that a crafted MD5 collision makes look alike are not
// duplicates here.
#pragma once

#include <sys/stat.h>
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
  // The MD5 digest (lower-case hex) of the content its members share, when asked for.
  std::string digest;
  // Indices into DuplicateScan::files, in order.
  std::vector<std::size_t> members;
};

struct DuplicateScan {
  // The regular files given, in order, each file once (the first path that names it).
  std::vector<ScannedFile> files;
  // The contents shared by more than one readable file, in the order their first file was met.
  std::vector<DuplicateGroup> groups;
};

struct DuplicateScanOptions {
  // Log "Error hashing <path>: <reason>" for a file that cannot be read (else skip it quietly).
  bool log_errors = true;
  // Fill in each group's MD5 digest (one member of each group is read for it).
  bool digests = false;
  // Threads that read (0: one per available processor).
  unsigned workers = 0;
};

// The files with the status they were found with (links followed); entries that are no regular
// file are left out.
DuplicateScan find_duplicates(std::vector<std::filesystem::path> paths,
                              const std::vector<struct stat>& status,
                              const DuplicateScanOptions& options = {});

// The same, reading each path's status here (one that cannot be read is logged when asked and
// left out).
DuplicateScan find_duplicates(std::vector<std::filesystem::path> paths,
                              const DuplicateScanOptions& options = {});

// The head read before whole files are compared.
inline constexpr std::uint64_t kDuplicateHeadBlock = 4096;

// Of entries found with their status, the index of the first entry of each file (by device and
// inode), in order: a file under several names counts once.
std::vector<std::size_t> first_entry_of_each_file(const std::vector<struct stat>& status);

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
