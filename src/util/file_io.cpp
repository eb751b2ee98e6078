/*
 * Reads whole files with a byte cap and optional UTF-8 checks, compares files byte by byte, and
 * writes files three ways: atomic replacement, appending, and output writes chosen by file kind.
 * read_file and read_regular_file both end in read_open_file; read_regular_file first checks on
 * the open descriptor that it holds a regular file. write_output_file inspects the path itself
 * with lstat, then hands off to write_file_atomically, writes in place to a FIFO or character
 * device, or refuses. write_all carries every in-place write and append.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The limit is shown in whole megabytes by dropping the low 20 bits: a 5242880-byte limit reads "5
// MB", and any limit under 1 MB reads "0 MB".
[[noreturn]] void too_large(const fs::path& path, std::size_t max_bytes) {
  throw Error(
      fmt::format("cannot read {}: larger than the {} MB allowed", path.string(), max_bytes >> 20));
}

void write_all(int fd, std::string_view content, const fs::path& path,
               std::string_view what = "write") {
  // write may take only part of the content, so the loop resumes after the bytes already written
  // and retries an interrupted call.
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure(what, path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Where writing to a FIFO or a character device in place is the expected thing to do
// (`-o /dev/stdout`, a named pipe, /dev/null).
bool is_written_in_place(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode);
}

}  // namespace

bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  // O_NOFOLLOW makes a symbolic link fail to open, which gives false, and O_NONBLOCK keeps a FIFO
  // from waiting for a writer before its kind is checked.
  UniqueFd first(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  UniqueFd second(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!first || !second) return false;
  struct stat sa {
  }, sb{};
  if (::fstat(first.get(), &sa) != 0 || ::fstat(second.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  // The same device and inode means one file, which is equal to itself without being read.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // Read the same amount from each and compare; a short read is retried from where it ended.
  constexpr std::size_t kChunk = 1 << 16;
  std::string x(kChunk, '\0'), y(kChunk, '\0');
  off_t offset = 0;
  for (;;) {
    // pread at an explicit offset leaves each descriptor's file position alone and lets both files
    // be read at the same offset.
    ssize_t n = ::pread(first.get(), x.data(), kChunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    std::size_t got = 0;
    // The second file is read until it yields as many bytes as the first did; ending or failing
    // early means the contents differ.
    while (got < static_cast<std::size_t>(n)) {
      ssize_t m = ::pread(second.get(), y.data() + got, static_cast<std::size_t>(n) - got,
                          offset + static_cast<off_t>(got));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    // The sizes matched at fstat, but a file may change while it is read, so the first file ending
    // only counts if the second ends there too.
    if (n == 0) {
      // Both at their end only when the second has nothing more either.
      char extra;
      return ::pread(second.get(), &extra, 1, offset) == 0;
    }
    if (std::memcmp(x.data(), y.data(), got) != 0) return false;
    offset += n;
  }
}

std::string file_kind_text(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

std::string read_open_file(int fd, const fs::path& path, std::size_t max_bytes) {
  std::string content;
  struct stat st {};
  // A positive size lets a file over the cap fail before any read and sets the allocation once; a
  // size of zero, as pipes report, leaves the cap to the loop.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) too_large(path, max_bytes);
    content.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("read", path, errno);
    }
    if (n == 0) break;
    // Written as a subtraction so a huge max_bytes cannot overflow an addition; content never
    // exceeds max_bytes, so the difference cannot wrap. With a cap of 100, 90 bytes held and 20
    // more read, 20 exceeds 10 and the call throws.
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) too_large(path, max_bytes);
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void check_utf8_text(std::string_view text, const fs::path& path) {
  if (auto offset = invalid_utf8_offset(text)) {
    throw Error(fmt::format("{} is not valid UTF-8 text (byte 0x{:02x} at offset {})",
                            path.string(), static_cast<unsigned char>(text[*offset]), *offset));
  }
}

std::string read_utf8_file(const fs::path& path) {
  std::string text = read_file(path);
  check_utf8_text(text, path);
  return text;
}

std::string read_file_dropping_invalid_utf8(const fs::path& path) {
  std::string text = read_file(path);
  // Valid text is returned unchanged; only text with a bad byte goes through the dropping pass.
  if (!invalid_utf8_offset(text)) return text;
  return utf8_prefix_dropping_invalid(text, text.size());
}

std::string read_file(const fs::path& path, std::size_t max_bytes) {
  // Opened blocking and without a kind check, so a FIFO waits here for a writer and a file of any
  // kind is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw_system_failure("read", path, errno);
  return read_open_file(fd.get(), path, max_bytes);
}

std::string read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK lets a FIFO open without waiting so that fstat can refuse it, and O_NOCTTY keeps a
  // terminal from becoming the controlling terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw_system_failure("read", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_system_failure("read", path, errno);
  if (!S_ISREG(st.st_mode)) {
    throw NotRegularFileError(
        fmt::format("{} is {}, not a regular file", path.string(), file_kind_text(st.st_mode)));
  }
  return read_open_file(fd.get(), path, max_bytes);
}

void write_file_atomically(const fs::path& path, std::string_view content,
                           std::optional<mode_t> new_file_mode) {
  AtomicFileWriter writer(path, new_file_mode);
  writer.write(content);
  writer.commit();
}

void append_to_file(const std::filesystem::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) throw_system_failure("append to", path, errno);
  write_all(fd.get(), content, path, "append to");
  // release takes the descriptor out of UniqueFd so it is closed exactly once, here, where a
  // failed close can still be reported.
  if (::close(fd.release()) != 0) throw_system_failure("append to", path, errno);
}

void write_output_file(const fs::path& path, std::string_view content,
                       std::optional<mode_t> new_file_mode) {
  struct stat own {};
  // lstat examines the path itself rather than where a link leads, and a missing path is created
  // through the atomic write.
  if (::lstat(path.c_str(), &own) != 0) {
    if (errno != ENOENT) throw_system_failure("write", path, errno);
    write_file_atomically(path, content, new_file_mode);
    return;
  }
  if (S_ISREG(own.st_mode)) {
    write_file_atomically(path, content, new_file_mode);
    return;
  }
  if (!S_ISLNK(own.st_mode) && !is_written_in_place(own.st_mode)) {
    throw Error(
        fmt::format("cannot write {}: it is {}", path.string(), file_kind_text(own.st_mode)));
  }
  // A FIFO or character device, or a link that leads to one, is written as it is. A link is
  // never replaced; one to a regular file is refused, except when it is this process's own
  // standard output or error (/dev/stdout redirected to a file), which is written in place.
  // O_NONBLOCK keeps the open from waiting for a FIFO's reader before the kind is checked.
  const int no_follow = S_ISLNK(own.st_mode) ? 0 : O_NOFOLLOW;
  // When the path was not a link at lstat, O_NOFOLLOW makes the open fail if a link has been put
  // there since.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | no_follow));
  if (!fd && errno == ENXIO) {
    // A FIFO nobody reads yet: wait for its reader, as a shell redirection does.
    fd.reset(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | no_follow));
  }
  if (!fd) throw_system_failure("write", path, errno);
  struct stat target {};
  if (::fstat(fd.get(), &target) != 0) throw_system_failure("write", path, errno);
  auto same_file_as = [&](int standard_fd) {
    struct stat st {};
    return ::fstat(standard_fd, &st) == 0 && st.st_dev == target.st_dev &&
           st.st_ino == target.st_ino;
  };
  if (S_ISREG(target.st_mode)) {
    // Standard output is tried before standard error. The write goes through that descriptor
    // rather than fd, so it continues from that descriptor's own offset instead of overwriting
    // from the start.
    int standard_fd = same_file_as(STDOUT_FILENO)   ? STDOUT_FILENO
                      : same_file_as(STDERR_FILENO) ? STDERR_FILENO
                                                    : -1;
    if (standard_fd < 0) {
      throw Error(
          fmt::format("cannot write {}: it is a symbolic link (name the file it leads to instead)",
                      path.string()));
    }
    write_all(standard_fd, content, path);
    return;
  }
  if (!is_written_in_place(target.st_mode)) {
    throw Error(fmt::format("cannot write {}: it leads to {}", path.string(),
                            file_kind_text(target.st_mode)));
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  write_all(fd.get(), content, path);
}

}  // namespace pavix
