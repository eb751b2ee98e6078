// An advisory lock held through a lock file: flock on a file that exists only while someone
// holds it. The holder writes its process id into the file, so that a process that finds the
// lock taken can say who holds it; the kernel releases the lock when the holder dies, however
// it dies. The holder removes the file when it lets go, and a process that obtained the lock on
// a file that was meanwhile removed or replaced tries again, so no two ever hold it at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "util/errors.hpp"
#include "util/unique_fd.hpp"

namespace pavix {

// The lock is held by another process (or by another holder in this process).
struct LockBusyError : Error {
  LockBusyError(std::string message, std::optional<pid_t> holder)
      : Error(std::move(message)), holder(holder) {}
  std::optional<pid_t> holder;
};

class FileLock {
 public:
  // Takes the lock without waiting; nothing when it is held elsewhere. Throws pavix::Error
  // when the lock file cannot be made or opened.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& lock_file);

  // Waits for the lock up to `timeout`; throws LockBusyError (naming the holder) when it is
  // still held then, pavix::Error when the lock file cannot be made or opened.
  static FileLock acquire(const std::filesystem::path& lock_file,
                          std::chrono::milliseconds timeout);

  // The process id written by the current holder, or nothing (free, or not yet written).
  static std::optional<pid_t> holder(const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Removes the lock file and lets go (also done on destruction).
  void release();

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace pavix
