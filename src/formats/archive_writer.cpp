/*
 * Writes zip or tar archives, plain or compressed, to an open file descriptor through libarchive.
 * The constructor sets the format, filters and block sizes, then opens the archive on the
 * descriptor. Each add_file writes one header, then copies that many bytes through a shared
 * one-megabyte buffer and records the entry. finish closes the archive, and the destructor
 * abandons any archive that was never finished. Every method that calls libarchive holds a
 * Utf8Locale while it does, so names convert as UTF-8.
 */
#include "formats/archive_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "formats/archive_common.hpp"
#include "util/errors.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
using archive_detail::check;
using archive_detail::Utf8Locale;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// Returns how many bytes were read, 0 only at end of file, and retries reads a signal interrupted;
// any other failure throws.
std::size_t read_some(int fd, char* buffer, std::size_t size, const fs::path& shown) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_system_failure("read", shown, errno);
  }
}

}  // namespace

// Only these three exact names map to a format; any other text gives nullopt.
std::optional<ArchiveFormat> archive_format_named(std::string_view name) {
  if (name == "zip") return ArchiveFormat::zip;
  if (name == "tar") return ArchiveFormat::tar;
  if (name == "tar.gz") return ArchiveFormat::tar_gz;
  return std::nullopt;
}

ArchiveWriter::ArchiveWriter(int fd, ArchiveFormat format) : buffer_(kBufferSize) {
  Utf8Locale locale;
  archive_ = ::archive_write_new();
  if (!archive_) throw Error("cannot start an archive: out of memory");
  struct archive* a = archive_;
  if (format == ArchiveFormat::zip) {
    check(a, ::archive_write_set_format_zip(a), "cannot write zip");
    // Members are deflated, and names are stored in UTF-8 so readers see them whatever their own
    // locale.
    check(a, ::archive_write_set_format_option(a, "zip", "compression", "deflate"),
          "cannot write zip");
    check(a, ::archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8"),
          "cannot write zip");
  } else {
    // The restricted pax form writes plain ustar headers and adds pax extended headers only for
    // entries that need them, such as long or non-ASCII names.
    check(a, ::archive_write_set_format_pax_restricted(a), "cannot write tar");
    if (format == ArchiveFormat::tar_gz)
      check(a, ::archive_write_add_filter_gzip(a), "cannot compress with gzip");
    if (format == ArchiveFormat::tar_bz2)
      check(a, ::archive_write_add_filter_bzip2(a), "cannot compress with bzip2");
    if (format == ArchiveFormat::tar_xz)
      check(a, ::archive_write_add_filter_xz(a), "cannot compress with xz");
  }
  // Large writes, and no padding of the last block beyond what the format needs.
  check(a, ::archive_write_set_bytes_per_block(a, 64 * 1024), "cannot start the archive");
  check(a, ::archive_write_set_bytes_in_last_block(a, 1), "cannot start the archive");
  // From here on, every header and data block goes straight to `fd`.
  check(a, ::archive_write_open_fd(a, fd), "cannot start the archive");
}

ArchiveWriter::~ArchiveWriter() {
  Utf8Locale locale;
  // An archive never finished is abandoned: its file is the caller's to remove.
  if (!finished_) ::archive_write_fail(archive_);
  ::archive_write_free(archive_);
}

void ArchiveWriter::add_file(const std::string& name, int fd, const struct stat& st,
                             const fs::path& shown) {
  Utf8Locale locale;
  struct archive* a = archive_;
  archive_detail::ArchiveEntry entry(::archive_entry_new());
  if (!entry) throw Error("cannot add to the archive: out of memory");
  ::archive_entry_copy_pathname(entry.get(), name.c_str());
  ::archive_entry_set_filetype(entry.get(), AE_IFREG);
  ::archive_entry_set_perm(entry.get(), st.st_mode & 0777);
  ::archive_entry_set_size(entry.get(), st.st_size);
  ::archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, 0);
  ::archive_entry_set_uid(entry.get(), st.st_uid);
  ::archive_entry_set_gid(entry.get(), st.st_gid);
  check(a, ::archive_write_header(a, entry.get()), fmt::format("cannot add {}", shown.string()));

  // The header already promised st_size bytes, so exactly that many are copied: a file that grew
  // is cut at that size, and one that shrank throws below.
  auto left = static_cast<std::uint64_t>(st.st_size);
  while (left > 0) {
    // With 2.5 MiB left and a 1 MiB buffer, the reads ask for 1 MiB, 1 MiB, then 0.5 MiB.
    std::size_t want = left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
    std::size_t n = read_some(fd, buffer_.data(), want, shown);
    if (n == 0) throw Error(fmt::format("{} became shorter while it was packed", shown.string()));
    la_ssize_t written = ::archive_write_data(a, buffer_.data(), n);
    // A short count is treated as failure too, since the bytes the header promised would then be
    // missing.
    if (written < 0 || static_cast<std::size_t>(written) != n) {
      throw Error(fmt::format("cannot add {}: {}", shown.string(),
                              archive_detail::library_error(a, "write failed")));
    }
    left -= n;
  }
  check(a, ::archive_write_finish_entry(a), fmt::format("cannot add {}", shown.string()));
  // Only entries whose data was fully written are recorded, with the size taken from fstat.
  entries_.push_back(WrittenEntry{name, static_cast<std::uint64_t>(st.st_size)});
}

void ArchiveWriter::add_file(const std::string& name, const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link at `path` fail to open instead of packing whatever it points
  // to.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw_system_failure("read", path, errno);
  struct stat st {};
  // fstat on the open descriptor describes the very file that will be read, not whatever `path`
  // names later.
  if (::fstat(fd.get(), &st) != 0) throw_system_failure("read", path, errno);
  if (!S_ISREG(st.st_mode)) throw Error(fmt::format("{} is not a regular file", path.string()));
  add_file(name, fd.get(), st, path);
}

void ArchiveWriter::finish() {
  Utf8Locale locale;
  check(archive_, ::archive_write_close(archive_), "cannot finish the archive");
  // finished_ is set only after a successful close, so if close throws, the destructor still
  // abandons the archive.
  finished_ = true;
}

}  // namespace pavix
