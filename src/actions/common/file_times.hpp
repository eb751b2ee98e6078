// The times of a file as the file system keeps them, creation (birth) time included where it
// has one.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>

namespace pavix {

struct FileTimes {
  timespec accessed{};
  timespec modified{};
  // Absent where the file system keeps no creation time.
  std::optional<timespec> born;

  // The creation time where there is one, else the modification time.
  const timespec& created() const { return born ? *born : modified; }
};

// Reads the times of `path` (following a symbolic link) with statx. Throws pavix::Error.
FileTimes read_file_times(const std::filesystem::path& path);

// Seconds since the epoch, with the fraction.
double seconds_of(const timespec& time);

}  // namespace pavix
