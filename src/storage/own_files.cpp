#include "storage/own_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/system_error.hpp"
#include "util/time_text.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

int open_retrying(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Sets the entry aside, reporting it through `set_aside` or the log; false when it could not be
// moved (errno set).
bool move_aside(const fs::path& path, std::optional<fs::path>* set_aside) {
  try {
    fs::path kept = set_aside_damaged(path);
    if (set_aside) {
      *set_aside = kept;
    } else {
      logger().warning("{} was not a regular file; kept it as {}", path.string(), kept.string());
    }
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

fs::path set_aside_damaged(const fs::path& path) {
  return rename_aside(path, "corrupt");
}

fs::path rename_aside(const fs::path& path, std::string_view label) {
  const std::string base =
      fmt::format("{}.{}-{}", path.string(), label, local_strftime(Clock::now(), "%Y%m%d-%H%M%S"));
  std::string target = base;
  for (int n = 2;; ++n) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno != EEXIST || n > 1000) {
      throw Error(system_failure_text("move aside", path, errno));
    }
    target = fmt::format("{}-{}", base, n);
  }
}

int open_own_file(const fs::path& path, int flags, mode_t mode,
                  std::optional<fs::path>* set_aside) {
  // Opening a FIFO or a device may block or act on the device: only a regular file (or nothing)
  // is opened at all, O_NONBLOCK guarding the moment between the look and the open.
  const int open_flags = flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A folder can neither be written through nor block a reader: it is an error as it is.
      errno = EISDIR;
      return -1;
    }
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (!move_aside(path, set_aside)) return -1;
      if (!(flags & O_CREAT)) {
        errno = ENOENT;
        return -1;
      }
    }
    int fd = open_retrying(path, open_flags, mode);
    if (fd < 0) {
      // ELOOP: a link appeared after the look; set it aside on the second round.
      if (errno == ELOOP) continue;
      return -1;
    }
    if (!is_regular(fd)) {
      ::close(fd);
      continue;
    }
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  errno = ELOOP;
  return -1;
}

std::optional<std::string> read_own_file(const fs::path& path, std::size_t max_bytes) {
  UniqueFd fd(open_own_file(path, O_RDONLY));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw_system_failure("read", path, errno);
  }
  return read_open_file(fd.get(), path, max_bytes);
}

}  // namespace pavix
