/*
 * Checks a just-written archive by reading it back with libarchive. Zip goes through the seekable
 * zip reader; anything else is read as tar through the gzip, bzip2 or xz filters. Each entry must
 * match the next WrittenEntry in name and byte count, and the entry counts must agree. Any
 * mismatch or read error throws.
 */
#include "formats/archive_check.hpp"

#include <fmt/format.h>

#include "formats/archive_common.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace fs = std::filesystem;
using archive_detail::check;

void verify_archive(const fs::path& path, ArchiveFormat format,
                    const std::vector<WrittenEntry>& expected) {
  archive_detail::Utf8Locale locale;
  archive_detail::ReadArchive reader(::archive_read_new());
  // A null handle from archive_read_new is taken as an allocation failure.
  if (!reader) throw Error("cannot check the archive: out of memory");
  struct archive* a = reader.get();
  if (format == ArchiveFormat::zip) {
    ::archive_read_support_format_zip_seekable(a);
  } else {
    ::archive_read_support_format_tar(a);
    ::archive_read_support_filter_gzip(a);
    ::archive_read_support_filter_bzip2(a);
    ::archive_read_support_filter_xz(a);
  }
  const std::string what = fmt::format("the archive {} does not read back", path.string());
  // Opens with 1 MiB reads, the same size as the data buffer below.
  check(a, ::archive_read_open_filename(a, path.c_str(), 1 << 20), what);

  std::vector<char> buffer(1 << 20);
  std::size_t index = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = ::archive_read_next_header(a, &entry);
    // End of archive is tested before check, which would throw on ARCHIVE_EOF.
    if (status == ARCHIVE_EOF) break;
    check(a, status, what);
    if (index >= expected.size()) {
      throw Error(
          fmt::format("{}: it holds more than the {} entries written", what, expected.size()));
    }
    // index is advanced first, so the message counts entries from 1: a wrong first entry reads
    // "entry 1".
    const WrittenEntry& want = expected[index++];
    const std::string name = archive_detail::entry_name(entry);
    if (name != want.name) {
      throw Error(fmt::format("{}: entry {} is '{}', not '{}'", what, index, name, want.name));
    }
    // Reading the data through makes libarchive compare it with the stored CRC-32.
    std::uint64_t size = 0;
    for (;;) {
      la_ssize_t n = ::archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0)
        throw Error(fmt::format("{}: {}: {}", what, name, archive_detail::library_error(a)));
      if (n == 0) break;
      size += static_cast<std::uint64_t>(n);
    }
    if (size != want.size) {
      throw Error(fmt::format("{}: {} holds {} bytes, not {}", what, name, size, want.size));
    }
  }
  // Catches an archive shorter than expected, such as 2 entries read when 3 were written.
  if (index != expected.size()) {
    throw Error(fmt::format("{}: it holds {} entries, not {}", what, index, expected.size()));
  }
}

}  // namespace pavix
