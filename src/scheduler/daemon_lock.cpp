#include "scheduler/daemon_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "storage/own_files.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/system_error.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The whole file, exclusively.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is the file at `path` now.
bool is_file_at(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

}  // namespace

std::optional<pid_t> parse_pid_text(std::string_view text) {
  const std::string_view digits = trim_blanks(text);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const long value = std::stol(std::string(digits));
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

DaemonLock::DaemonLock(fs::path path, UniqueFd fd, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(std::move(fd)), device_(device), inode_(inode) {}

std::optional<DaemonLock> DaemonLock::acquire(const fs::path& path) {
  // Another process may remove or replace the file between our open and our lock; then the
  // file locked is not the one others find, and we try again with the new one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    UniqueFd fd(open_own_file(path, O_RDWR | O_CREAT, 0600));
    if (!fd) throw_system_failure("open", path, errno);
    struct flock lock = whole_file(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
      if (errno == EAGAIN || errno == EACCES) return std::nullopt;
      throw_system_failure("lock", path, errno);
    }
    if (!is_file_at(fd.get(), path)) continue;

    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      throw_system_failure("write", path, errno);
    }
    struct stat st {};
    ::fstat(fd.get(), &st);
    return DaemonLock(path, std::move(fd), st.st_dev, st.st_ino);
  }
  throw Error(fmt::format("cannot lock {}: it keeps being replaced", path.string()));
}

bool DaemonLock::still_in_place() const {
  struct stat named {};
  return fd_ && ::lstat(path_.c_str(), &named) == 0 && named.st_dev == device_ &&
         named.st_ino == inode_;
}

void DaemonLock::release() {
  if (!fd_) return;
  // Removed while still held: a starter that opened the old file finds it locked, and one that
  // comes after makes a new file.
  if (still_in_place()) ::unlink(path_.c_str());
  fd_.reset();
}

std::optional<DaemonLockHolder> daemon_lock_holder(const fs::path& path) {
  UniqueFd fd(open_own_file(path, O_RDONLY));
  if (!fd) return std::nullopt;
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0) {
    throw_system_failure("look at the lock of", path, errno);
  }
  if (lock.l_type == F_UNLCK) return std::nullopt;
  DaemonLockHolder holder;
  try {
    holder.pid = parse_pid_text(read_open_file(fd.get(), path, 64));
  } catch (const Error&) {
  }
  return holder;
}

}  // namespace pavix
