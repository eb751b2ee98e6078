#include "util/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/errors.hpp"
#include "util/random_id.hpp"

namespace pavix {
namespace {

std::string system_reason(int err) {
  return std::strerror(err);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(fmt::format("cannot write {}: {}", path.string(), system_reason(errno)));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw Error(fmt::format("cannot read {}: {}", path.string(), system_reason(errno)));
  }
  std::string content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(fmt::format("cannot read {}: {}", path.string(), system_reason(errno)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::optional<mode_t> new_file_mode) {
  mode_t mode = new_file_mode.value_or(0644);
  bool keep_existing_mode = false;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    keep_existing_mode = true;
  }

  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temp =
      folder / fmt::format(".{}.tmp-{}", path.filename().string(), random_hex(8));

  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    throw Error(fmt::format("cannot write {}: {}", path.string(), system_reason(errno)));
  }
  try {
    // The umask applies at creation; an existing file's bits are restored exactly.
    if (keep_existing_mode && ::fchmod(fd.get(), mode) != 0) {
      throw Error(fmt::format("cannot write {}: {}", path.string(), system_reason(errno)));
    }
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) {
      throw Error(fmt::format("cannot write {}: {}", path.string(), system_reason(errno)));
    }
    if (::close(fd.release()) != 0) {
      throw Error(fmt::format("cannot write {}: {}", path.string(), system_reason(errno)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      throw Error(fmt::format("cannot write {}: {}", path.string(), system_reason(errno)));
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace pavix
