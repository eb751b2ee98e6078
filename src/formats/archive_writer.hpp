// Writing zip and tar archives with libarchive, streamed file by file into an open file: zip
// with every entry deflated and names flagged as UTF-8, tar in the POSIX form (ustar headers, a
// pax header only where a name or size needs one), optionally compressed with gzip, bzip2 or
// xz. Names survive whatever the process's locale.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace pavix {

enum class ArchiveFormat { zip, tar, tar_gz, tar_bz2, tar_xz };

// The format a `format` setting names: "zip", "tar" or "tar.gz"; nothing for any other value.
std::optional<ArchiveFormat> archive_format_named(std::string_view name);

// An entry as it was written, for checking the archive afterwards.
struct WrittenEntry {
  std::string name;
  std::uint64_t size = 0;
};

class ArchiveWriter {
 public:
  // Writes into the open file `fd`, which stays open. Throws pavix::Error.
  ArchiveWriter(int fd, ArchiveFormat format);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds the regular file open at `fd`, whose status is `st`, under `name` ("/" between
  // folders), with its permission bits and modification time. `shown` names it in errors.
  // Throws pavix::Error, also when the file changes size while it is read.
  void add_file(const std::string& name, int fd, const struct stat& st,
                const std::filesystem::path& shown);
  // Opens `path` (a link at its end is not followed), checks that it is a regular file and adds
  // it under `name`.
  void add_file(const std::string& name, const std::filesystem::path& path);

  // Writes the end of the archive. Throws pavix::Error.
  void finish();

  const std::vector<WrittenEntry>& entries() const { return entries_; }

 private:
  struct archive* archive_ = nullptr;
  std::vector<WrittenEntry> entries_;
  std::vector<char> buffer_;
  bool finished_ = false;
};

}  // namespace pavix
