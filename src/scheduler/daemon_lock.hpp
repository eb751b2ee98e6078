// The daemon's lock file, ~/.pavix/daemon.lock. A daemon holds an exclusive lock on it for its
// whole life and writes its process id into it, so the lock (not the PID file, which a user or a
// crash may remove) says whether a daemon runs and which process it is: two daemons starting at
// the same moment cannot both take it, and the kernel lets it go when the holder dies, however
// it dies.
//
// The lock is an open-file-description lock (fcntl F_OFD_SETLK): unlike flock, it can be looked
// at without being taken (F_OFD_GETLK), so `pavix status` never makes a starting daemon fail.
// The file is opened without following links, and taken only once it is still the file at the
// path after locking: a file removed or replaced meanwhile is never the one held.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/unique_fd.hpp"

namespace pavix {

// A process id written as decimal digits (blanks around allowed); nothing for anything else,
// including 0 and negative numbers, which would name whole process groups.
std::optional<pid_t> parse_pid_text(std::string_view text);

class DaemonLock {
 public:
  // Takes the lock and writes this process's id into the file; nothing when another holder has
  // it (another process, or another descriptor of this one). Throws pavix::Error when the file
  // cannot be made or locked.
  static std::optional<DaemonLock> acquire(const std::filesystem::path& path);

  DaemonLock(DaemonLock&&) noexcept = default;
  DaemonLock& operator=(DaemonLock&&) noexcept = default;
  ~DaemonLock() = default;  // closing the descriptor lets the lock go

  // Whether the file at the path is still the one held: false once it was removed or replaced.
  bool still_in_place() const;

  // Removes the file when it is still the one held, then lets the lock go.
  void release();

  const std::filesystem::path& path() const { return path_; }

 private:
  DaemonLock(std::filesystem::path path, UniqueFd fd, dev_t device, ino_t inode);

  std::filesystem::path path_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Who holds the lock: the process id written in the file, when it holds one.
struct DaemonLockHolder {
  std::optional<pid_t> pid;
};

// The holder of the lock at `path`; nothing when no one holds it or there is no such file.
std::optional<DaemonLockHolder> daemon_lock_holder(const std::filesystem::path& path);

}  // namespace pavix
