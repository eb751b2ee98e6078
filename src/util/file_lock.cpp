#include "util/file_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <thread>

#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Opens (creating) the lock file and tries to lock it. Nothing when it is locked elsewhere,
// or when the file we locked is no longer the one at the path (its holder removed it as we
// opened it): the caller then tries again.
std::optional<UniqueFd> lock_once(const fs::path& path, bool& busy) {
  busy = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    const int err = errno;
    // A lock file left behind on a file system that has become read-only can still be locked.
    if (err == EROFS || err == EACCES) {
      fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (!fd) throw_system_failure("create the lock file", path, err);
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      busy = true;
      return std::nullopt;
    }
    throw_system_failure("lock", path, errno);
  }
  struct stat held {
  }, current{};
  if (::fstat(fd.get(), &held) != 0) throw_system_failure("lock", path, errno);
  if (::lstat(path.c_str(), &current) != 0 || current.st_ino != held.st_ino ||
      current.st_dev != held.st_dev) {
    return std::nullopt;
  }
  std::string pid = std::to_string(::getpid());
  // Best effort: the pid only serves the messages of those who find the lock taken.
  if (::ftruncate(fd.get(), 0) == 0) {
    ssize_t ignored = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
    (void)ignored;
  }
  return fd;
}

}  // namespace

std::optional<FileLock> FileLock::try_acquire(const fs::path& lock_file) {
  for (;;) {
    bool busy = false;
    if (std::optional<UniqueFd> fd = lock_once(lock_file, busy)) {
      return FileLock(lock_file, std::move(*fd));
    }
    if (busy) return std::nullopt;
  }
}

FileLock FileLock::acquire(const fs::path& lock_file, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (std::optional<FileLock> lock = try_acquire(lock_file)) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline) {
      std::optional<pid_t> pid = holder(lock_file);
      throw LockBusyError(pid ? fmt::format("{} is held by process {}", lock_file.string(), *pid)
                              : fmt::format("{} is held by another process", lock_file.string()),
                          pid);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::optional<pid_t> FileLock::holder(const fs::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  char buffer[32];
  ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(buffer, buffer + n, pid);
  if (ec != std::errc() || end != buffer + n || pid <= 0) return std::nullopt;
  return pid;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (!fd_) return;
  // Removed while still held: whoever opened this file meanwhile finds it gone once it gets
  // the lock, and starts over with a new one.
  ::unlink(path_.c_str());
  fd_.reset();
}

}  // namespace pavix
