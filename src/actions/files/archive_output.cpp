/*
 * Implements PendingArchive. The constructor opens the temporary file, builds the writer on its
 * descriptor, and records that descriptor and the target as exclusions. The add calls hand entries
 * to the writer. Every commit variant finishes the writer before the file is moved into place, so
 * all entries must be added before any commit.
 */
#include "actions/files/archive_output.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "formats/archive_check.hpp"
#include "util/errors.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;

// file_ is declared before writer_, so its descriptor is already open when writer_ is built from
// it.
PendingArchive::PendingArchive(const fs::path& target, ArchiveFormat format)
    : target_(target), format_(format), file_(target), writer_(file_.fd(), format) {
  // Both are recorded so that is_itself matches the temporary file as well as an older archive at
  // the target.
  exclusions_.add_open(file_.fd());
  exclusions_.add(target);
}

bool PendingArchive::is_itself(const fs::path& path) const {
  struct stat st {};
  // lstat does not follow a link at `path`, and a path that cannot be read is never taken for the
  // archive.
  return ::lstat(path.c_str(), &st) == 0 && exclusions_.excludes(st);
}

void PendingArchive::add(const std::string& name, const fs::path& path) {
  writer_.add_file(name, path);
}

void PendingArchive::add_open(const std::string& name, int fd, const struct stat& st,
                              const fs::path& shown) {
  writer_.add_file(name, fd, st, shown);
}

void PendingArchive::commit() {
  writer_.finish();
  file_.commit();
}

void PendingArchive::commit_without_replacing() {
  writer_.finish();
  if (!file_.commit_if_free()) throw Error(fmt::format("{} already exists", target_.string()));
}

void PendingArchive::commit_checked_without_replacing() {
  writer_.finish();
  // The read-back runs before commit_if_free, so an archive that fails it never gets the target
  // name.
  verify_archive(file_.temporary_path(), format_, writer_.entries());
  if (!file_.commit_if_free()) throw Error(fmt::format("{} already exists", target_.string()));
}

std::string entry_name(const fs::path& top, const fs::path& relative) {
  // Example: top "docs" and relative "a/b.txt" give "docs/a/b.txt"; an empty top gives "a/b.txt".
  return (top / relative).generic_string();
}

}  // namespace pavix
