#include "actions/common/file_rules.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "storage/state_manager.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/random_id.hpp"
#include "util/system_error.hpp"
#include "util/test_hooks.hpp"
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
  if (::linkat(folder_fd, temp.c_str(), folder_fd, name.c_str(), 0) == 0) {
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    throw_system_failure("create", target, errno);
  // Neither (a FAT stick): look, then rename; only a file made in between could be replaced.
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0)
    throw_system_failure("create", target, errno);
  return true;
}

int rename_noreplace_call(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Removes the name `source` of a file that `target` also names now (a hard link made for the
// move). When that fails the new name goes again, so that the file is where it was and the
// failure is reported; a file left under both names is said so, never passed off as moved.
void drop_source_name(const fs::path& source, const fs::path& target) {
  const MoveSystemCalls& calls = move_system_calls();
  if (calls.unlink(source.c_str()) == 0) return;
  const int err = errno;
  if (calls.unlink(target.c_str()) != 0) {
    throw Error(
        fmt::format("cannot remove {} after linking it to {} ({}), nor that new name ({}): "
                    "the file is now under both names",
                    source.string(), target.string(), std::strerror(err), std::strerror(errno)));
  }
  throw_system_failure("remove", source, err);
}

// Whether `source` still names the file that `target` names: rename() of one file's two hard
// links to each other does nothing and reports success.
bool same_file_still_at_source(const fs::path& source, const fs::path& target) {
  struct stat from {
  }, to{};
  return ::lstat(source.c_str(), &from) == 0 && ::lstat(target.c_str(), &to) == 0 &&
         from.st_dev == to.st_dev && from.st_ino == to.st_ino;
}

// A no-replace move on a file system that cannot rename without replacing. A hard link claims
// the name as surely; on one without hard links either (FAT) the name is looked at and the file
// renamed, so only a file made in that very instant could be replaced. True when moved, false
// when the name is taken, nothing when the file must be copied (another file system).
std::optional<bool> move_without_noreplace_rename(const fs::path& source, const fs::path& target) {
  const MoveSystemCalls& calls = move_system_calls();
  if (calls.link(source.c_str(), target.c_str()) == 0) {
    drop_source_name(source, target);
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno == EXDEV) return std::nullopt;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
    throw_system_failure("move", source, errno);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return false;
  if (errno != ENOENT) throw_system_failure("move to", target, errno);
  if (calls.rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno == EXDEV) return std::nullopt;
  throw_system_failure("move", source, errno);
}

// Moves `source` to `target`, replacing what holds the name or only when it is free: a rename
// on one file system; across file systems a copy through the hidden `temporary` in the target's
// folder, synced and renamed into place, the folder synced, and only then the source removed.
// False (nothing changed) when the name is taken and may not be replaced.
bool move_into_place(const fs::path& source, const fs::path& target, const std::string& temporary,
                     bool replace) {
  const MoveSystemCalls& calls = move_system_calls();
  if (replace) {
    if (calls.rename(source.c_str(), target.c_str()) == 0) {
      // Two links of one file: the target already holds it, the source name goes.
      if (same_file_still_at_source(source, target) && calls.unlink(source.c_str()) != 0)
        throw_system_failure("remove", source, errno);
      return true;
    }
    if (errno != EXDEV) throw_system_failure("move", source, errno);
  } else if (calls.rename_noreplace(source.c_str(), target.c_str()) == 0) {
    return true;
  } else if (errno == EEXIST) {
    return false;
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (std::optional<bool> moved = move_without_noreplace_rename(source, target)) return *moved;
  } else if (errno != EXDEV) {
    throw_system_failure("move", source, errno);
  }

  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) throw_system_failure("open", folder, errno);
  const std::string name = target.filename().string();
  if (!copy_file_into(source, folder_fd.get(), name, replace, target, temporary, /*sync=*/true))
    return false;
  // The new name must outlast a crash before the only other copy goes.
  ::fsync(folder_fd.get());
  crash_point("move-placed");
  if (::unlink(source.c_str()) != 0) {
    int err = errno;
    // A copy that replaced nothing is taken back; one that replaced a file stays beside the
    // source, and the failure is reported.
    if (!replace) ::unlinkat(folder_fd.get(), name.c_str(), 0);
    throw_system_failure("remove", source, err);
  }
  return true;
}

// Journals the move of `source` to `destination` as an intent (with the hidden name a copy to
// another file system would use), makes it with `move` (false: the name was taken and nothing
// moved), then confirms or withdraws it.
bool journaled_move(StateManager& state, const fs::path& source, const fs::path& destination,
                    const fs::path& temporary, const std::function<bool()>& move) {
  const std::string& execution = state.current_execution_id;
  if (execution.empty()) return move();
  Json operation = Json::object();
  operation["type"] = "move";
  operation["source"] = path_to_stored_text(fs::absolute(source));
  operation["destination"] = path_to_stored_text(fs::absolute(destination));
  try {
    operation = state.record_move_intent(execution, std::move(operation), temporary);
  } catch (const std::exception& e) {
    throw UndoRecordError(
        fmt::format("not moved: the move cannot be recorded for undo ({})", e.what()));
  }
  crash_point("move-intent");
  bool moved = false;
  try {
    moved = move();
  } catch (...) {
    state.withdraw_move(execution, operation);
    throw;
  }
  if (!moved) {
    state.withdraw_move(execution, operation);
    return false;
  }
  crash_point("move-done");
  state.confirm_move(execution, operation);
  return true;
}

// Moves `source` to `target` (the next free name unless `replace`), journaled for undo.
fs::path recorded_move(StateManager& state, const fs::path& source, const fs::path& target,
                       bool replace) {
  for (;;) {
    const fs::path candidate = replace ? target : free_name(target);
    const std::string temporary = temporary_name(candidate.filename().string());
    // A name taken meanwhile sends the file to the next free one.
    if (journaled_move(state, source, candidate, fs::absolute(candidate).parent_path() / temporary,
                       [&] { return move_into_place(source, candidate, temporary, replace); })) {
      return candidate;
    }
  }
}

}  // namespace

MoveSystemCalls& move_system_calls() {
  static MoveSystemCalls calls{rename_noreplace_call, ::rename, ::link, ::unlink};
  return calls;
}

bool move_recorded_for_undo(StateManager& state, const fs::path& source,
                            const fs::path& destination, const std::function<bool()>& move) {
  return journaled_move(state, source, destination, fs::path(), move);
}

std::string last_suffix(std::string_view name) {
  std::size_t dot = name.rfind('.');
  bool has_suffix = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  return has_suffix ? std::string(name.substr(dot)) : std::string();
}

bool names_same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal() ||
         fs::equivalent(a, b, ec);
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
  return recorded_move(state, source, target, /*replace=*/false);
}

void move_file_replacing(const fs::path& source, const fs::path& target) {
  move_into_place(source, target, temporary_name(target.filename().string()), /*replace=*/true);
}

fs::path move_replacing_for_undo(StateManager& state, const fs::path& source,
                                 const fs::path& target) {
  return recorded_move(state, source, target, /*replace=*/true);
}

bool copy_file_into(const fs::path& source, int folder_fd, const std::string& name, bool replace,
                    const fs::path& target, const std::string& temporary, bool sync) {
  // Never a link (the walk that found the file did not follow it either) and never a FIFO or a
  // device, which could block the run or never end.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) throw_system_failure("read", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw_system_failure("read", source, errno);
  if (!S_ISREG(st.st_mode)) {
    throw Error(fmt::format("cannot copy {}: not a regular file", source.string()));
  }
  std::string temp = temporary.empty() ? temporary_name(name) : temporary;
  UniqueFd out;
  for (;;) {
    out.reset(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out) break;
    // A name given by the caller is its own to claim; a random one is tried again.
    if (errno != EEXIST || !temporary.empty()) throw_system_failure("create", target, errno);
    temp = temporary_name(name);
  }
  try {
    crash_point("copy-started");
    copy_data_and_metadata(in.get(), st, out.get(), source, target);
    if (sync && ::fsync(out.get()) != 0) throw_system_failure("write", target, errno);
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
  return move_into_place(source, target, temporary_name(target.filename().string()),
                         /*replace=*/false);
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
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) throw_system_failure("open", folder, errno);
  for (;;) {
    fs::path candidate = free_name(target);
    if (copy_file_into(source, folder_fd.get(), candidate.filename().string(), /*replace=*/false,
                       candidate)) {
      return candidate;
    }
  }
}

}  // namespace pavix
