// What the archive reader, writer and unpacker share on top of libarchive. Included only by the
// archive module's own files.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <memory>
#include <string>
#include <string_view>

namespace pavix::archive_detail {

// libarchive converts names between an archive's charset and "the current locale", which is
// plain ASCII in a process that never called setlocale, so that every non-ASCII name would
// fail. While one of these lives, the calling thread's locale is C.UTF-8 (file names on disk
// are taken as UTF-8 bytes), whatever the process's own locale.
class Utf8Locale {
 public:
  Utf8Locale();
  ~Utf8Locale();
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t own_ = nullptr;
  locale_t previous_ = nullptr;
};

struct ReadDeleter {
  void operator()(struct archive* a) const { ::archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(struct archive* a) const { ::archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* e) const { ::archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<struct archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<struct archive, WriteDeleter>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, EntryDeleter>;

// libarchive's own account of its last error, or `fallback` when it has none.
std::string library_error(struct archive* a, std::string_view fallback = "unknown error");

// Throws pavix::Error "<what>: <libarchive's error>" unless `status` is ARCHIVE_OK (or
// ARCHIVE_WARN, which libarchive uses for recoverable oddities).
void check(struct archive* a, int status, std::string_view what);

// A member's name as stored: libarchive's text in the thread's UTF-8 locale, else its UTF-8
// form. Empty when it has none that can be read.
std::string entry_name(struct archive_entry* entry);

}  // namespace pavix::archive_detail
