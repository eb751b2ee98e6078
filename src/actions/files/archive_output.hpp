// An archive the archive actions are writing: a temporary file beside its final name until it is
// complete, left out of the walk that fills it (it may lie inside the folder it packs), and put
// in place by one rename, replacing an older archive or, where data could be lost, only after
// it has been read back and only where no file of that name exists.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "actions/common/file_tree.hpp"
#include "formats/archive_writer.hpp"
#include "util/atomic_file.hpp"

namespace pavix {

class PendingArchive {
 public:
  // Starts `target`'s temporary file; the folder must exist. Throws pavix::Error.
  PendingArchive(const std::filesystem::path& target, ArchiveFormat format);

  // Whether `path` is the archive itself: its temporary file, or an older archive at the target.
  bool is_itself(const std::filesystem::path& path) const;

  // Adds the file at `path` (a link at its end is not followed) under `name`.
  void add(const std::string& name, const std::filesystem::path& path);
  void add_open(const std::string& name, int fd, const struct stat& st,
                const std::filesystem::path& shown);

  // What a walk filling the archive passes over.
  const WalkExclusions& exclusions() const { return exclusions_; }
  std::size_t entries() const { return writer_.entries().size(); }

  // Finishes the archive and renames it over the target.
  void commit();
  // Finishes the archive and renames it to the target only if nothing exists there. Throws
  // pavix::Error when the name is taken; the temporary file is then removed.
  void commit_without_replacing();
  // Finishes the archive, reads it back (entry count, names, sizes, CRC-32 of the data) and
  // renames it to the target only if nothing exists there. Throws pavix::Error when the check
  // fails or the name is taken; the temporary file is then removed and the target untouched.
  void commit_checked_without_replacing();

 private:
  std::filesystem::path target_;
  ArchiveFormat format_;
  AtomicFileWriter file_;
  ArchiveWriter writer_;
  WalkExclusions exclusions_;
};

// The entry name of `relative` ("/" between folders) below `top` (a folder's own name, or
// nothing).
std::string entry_name(const std::filesystem::path& top, const std::filesystem::path& relative);

}  // namespace pavix
