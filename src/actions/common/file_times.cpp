#include "actions/common/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/system_error.hpp"

namespace pavix {

namespace {

timespec to_timespec(const statx_timestamp& t) {
  timespec out{};
  out.tv_sec = t.tv_sec;
  out.tv_nsec = t.tv_nsec;
  return out;
}

}  // namespace

FileTimes read_file_times(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    throw_system_failure("read the times of", path, errno);
  }
  FileTimes times;
  times.accessed = to_timespec(sx.stx_atime);
  times.modified = to_timespec(sx.stx_mtime);
  // The mask says which fields the file system filled in; a zero birth time is not one.
  if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0)) {
    times.born = to_timespec(sx.stx_btime);
  }
  return times;
}

double seconds_of(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace pavix
