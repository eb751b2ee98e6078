#include "actions/common/file_rules.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/state_manager.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/random_id.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void copy_file_contents(int in, int out, const fs::path& source, const fs::path& target) {
  struct stat st {};
  if (::fstat(in, &st) != 0) throw_system_failure("read", source, errno);
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      break;  // fall back to plain reads and writes below
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("copy to", target, errno);
    }
    if (n == 0) break;
    left -= n;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("read", source, errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw_system_failure("copy to", target, errno);
      }
      done += w;
    }
  }
}

namespace {

// Copies the data, permission bits and access/modification times of the open source into the
// open `out`. The umask applied when `out` was created; the copy gets the source's bits exactly.
void copy_data_and_metadata(int in, const struct stat& st, int out, const fs::path& source,
                            const fs::path& target) {
  copy_file_contents(in, out, source, target);
  if (::fchmod(out, st.st_mode & 07777) != 0)
    throw_system_failure("set permissions of", target, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) throw_system_failure("set times of", target, errno);
}

// Copies data, permission bits and times into a new file exactly at `target`, claimed with
// O_EXCL so that no existing file is ever replaced. Returns false when the name is taken. A
// partial copy is removed.
bool copy_if_free(const fs::path& source, const fs::path& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw_system_failure("read", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw_system_failure("read", source, errno);
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out) {
    if (errno == EEXIST) return false;
    throw_system_failure("create", target, errno);
  }
  try {
    copy_data_and_metadata(in.get(), st, out.get(), source, target);
    if (::close(out.release()) != 0) throw_system_failure("write", target, errno);
  } catch (...) {
    out.reset();
    ::unlink(target.c_str());
    throw;
  }
  return true;
}

// A hidden name beside `name` for the copy in progress; long names are cut so that the
// temporary name still fits the file system's limit.
std::string temporary_name(const std::string& name) {
  constexpr std::size_t kKept = 200;
  return fmt::format(".{}.copy-{}", name.substr(0, kKept), random_hex(8));
}

// Gives the finished temporary file its name without replacing anything: false when the name
// is taken. File systems that cannot rename without replacing get a hard link instead.
bool rename_if_free(int folder_fd, const std::string& temp, const std::string& name,
                    const fs::path& target) {
  if (::renameat2(folder_fd, temp.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw_system_failure("create", target, errno);
  if (::linkat(folder_fd, temp.c_str(), folder_fd, name.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    throw_system_failure("create", target, errno);
  }
  ::unlinkat(folder_fd, temp.c_str(), 0);
  return true;
}

}  // namespace

void record_move_for_undo(StateManager& state, const fs::path& source, const fs::path& arrived) {
  if (state.current_execution_id.empty()) return;
  Json operation = Json::object();
  operation["type"] = "move";
  operation["source"] = fs::absolute(source).string();
  operation["destination"] = fs::absolute(arrived).string();
  state.track_file_operation(state.current_execution_id, std::move(operation));
}

std::string last_suffix(std::string_view name) {
  std::size_t dot = name.rfind('.');
  bool has_suffix = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  return has_suffix ? std::string(name.substr(dot)) : std::string();
}

fs::path free_name(const fs::path& target) {
  if (!exists_no_follow(target)) return target;
  const std::string name = target.filename().string();
  const std::string suffix = last_suffix(name);
  const std::string stem = name.substr(0, name.size() - suffix.size());
  fs::path folder = target.parent_path();
  for (unsigned long n = 1;; ++n) {
    fs::path candidate = folder / fmt::format("{}_{}{}", stem, n, suffix);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

fs::path move_for_undo(StateManager& state, const fs::path& source, const fs::path& target) {
  fs::path arrived = move_file_no_replace(source, target);
  record_move_for_undo(state, source, arrived);
  return arrived;
}

void move_file_replacing(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) throw_system_failure("move", source, errno);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) throw_system_failure("open", folder, errno);
  copy_file_into(source, folder_fd.get(), target.filename().string(), /*replace=*/true, target);
  // The target now holds the file; a source that cannot be removed is reported, and both stay.
  if (::unlink(source.c_str()) != 0) throw_system_failure("remove", source, errno);
}

fs::path move_replacing_for_undo(StateManager& state, const fs::path& source,
                                 const fs::path& target) {
  move_file_replacing(source, target);
  record_move_for_undo(state, source, target);
  return target;
}

bool copy_file_into(const fs::path& source, int folder_fd, const std::string& name, bool replace,
                    const fs::path& target) {
  // Never a link (the walk that found the file did not follow it either) and never a FIFO or a
  // device, which could block the run or never end.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) throw_system_failure("read", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw_system_failure("read", source, errno);
  if (!S_ISREG(st.st_mode)) {
    throw Error(fmt::format("cannot copy {}: not a regular file", source.string()));
  }
  std::string temp = temporary_name(name);
  UniqueFd out;
  for (;;) {
    out.reset(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out) break;
    if (errno != EEXIST) throw_system_failure("create", target, errno);
    temp = temporary_name(name);
  }
  try {
    copy_data_and_metadata(in.get(), st, out.get(), source, target);
    if (::close(out.release()) != 0) throw_system_failure("write", target, errno);
    if (replace) {
      // One rename replaces whatever entry holds the name; a link there is replaced itself.
      if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0)
        throw_system_failure("replace", target, errno);
      return true;
    }
    if (rename_if_free(folder_fd, temp, name, target)) return true;
  } catch (...) {
    out.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    throw;
  }
  ::unlinkat(folder_fd, temp.c_str(), 0);
  return false;
}

void copy_file_replacing(const fs::path& source, const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) throw_system_failure("open", folder, errno);
  copy_file_into(source, folder_fd.get(), target.filename().string(), /*replace=*/true, target);
}

bool move_file_if_free(const fs::path& source, const fs::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EXDEV && err != EINVAL && err != ENOSYS) throw_system_failure("move", source, err);
  // Another file system, or one that cannot rename without replacing: copy, then remove.
  if (!copy_if_free(source, target)) return false;
  if (::unlink(source.c_str()) != 0) {
    int unlink_err = errno;
    ::unlink(target.c_str());
    throw_system_failure("remove", source, unlink_err);
  }
  return true;
}

fs::path move_file_no_replace(const fs::path& source, const fs::path& target) {
  // A name taken between the look and the move (a race) just sends the file to the next one.
  for (;;) {
    fs::path candidate = free_name(target);
    if (move_file_if_free(source, candidate)) return candidate;
  }
}

fs::path commit_to_free_name(AtomicFileWriter& writer) {
  return writer.commit_with(
      [&](const fs::path& temporary) { return move_file_no_replace(temporary, writer.target()); });
}

fs::path copy_file_no_replace(const fs::path& source, const fs::path& target) {
  for (;;) {
    fs::path candidate = free_name(target);
    if (copy_if_free(source, candidate)) return candidate;
  }
}

}  // namespace pavix
