#include "actions/files/file_rules.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "engine/action_settings.hpp"
#include "engine/path_helpers.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void fail(std::string_view what, const fs::path& path, int err) {
  throw Error(fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(err)));
}

// The text of a previous-step entry: the entry itself, or a record's path, file or name.
std::string entry_path(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (!entry.is_object()) return {};
  for (const char* key : {"path", "file", "name"}) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

fs::path expand_user(const std::string& text) {
  if (text.empty() || text.front() != '~') return text;
  std::size_t slash = text.find('/');
  std::string head = text.substr(0, slash);
  // resolve_path expands "~" and "~user" the same way; only the head is handed to it, so no
  // placeholder or folder-name rule touches the rest.
  fs::path home = resolve_path(head);
  return slash == std::string::npos ? home : home / text.substr(slash + 1);
}

// Writes the whole of `source` into the open descriptor `out`.
void copy_contents(int in, int out, const fs::path& source, const fs::path& target) {
  struct stat st {};
  if (::fstat(in, &st) != 0) fail("read", source, errno);
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      break;  // fall back to plain reads and writes below
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("copy to", target, errno);
    }
    if (n == 0) break;
    left -= n;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", source, errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("copy to", target, errno);
      }
      done += w;
    }
  }
}

// Copies data, permission bits and times into a new file exactly at `target`, claimed with
// O_EXCL so that no existing file is ever replaced. Returns false when the name is taken. A
// partial copy is removed.
bool copy_if_free(const fs::path& source, const fs::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("read", source, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    fail("read", source, err);
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    if (err == EEXIST) return false;
    fail("create", target, err);
  }
  try {
    copy_contents(in, out, source, target);
    // The umask applied at creation; the copy gets the source's bits and times exactly.
    if (::fchmod(out, st.st_mode & 07777) != 0) fail("set permissions of", target, errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) fail("set times of", target, errno);
    int closed = ::close(out);
    out = -1;
    if (closed != 0) fail("write", target, errno);
  } catch (...) {
    if (out >= 0) ::close(out);
    ::close(in);
    ::unlink(target.c_str());
    throw;
  }
  ::close(in);
  return true;
}

}  // namespace

PreviousFiles previous_data_files(const ActionSettings& settings) {
  PreviousFiles result;
  if (!settings.get_bool("use_previous_data")) return result;
  Json data = settings.get("data");
  if (!data.is_array() || data.empty()) return result;
  result.used = true;
  std::vector<fs::path> candidates;
  for (const Json& entry : data) {
    std::string text = entry_path(entry);
    if (text.empty()) continue;
    std::error_code ec;
    fs::path path = fs::absolute(expand_user(text), ec);
    if (ec) continue;
    path = fs::weakly_canonical(path, ec);
    if (ec) continue;
    candidates.push_back(std::move(path));
  }
  result.files = unique_regular_files(candidates);
  return result;
}

SelectedFiles previous_or_searched_files(const ActionSettings& settings,
                                         const std::string& folder_text,
                                         const std::string& patterns,
                                         std::string_view missing_message) {
  SelectedFiles selected;
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    selected.files = std::move(previous.files);
    return selected;
  }
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    selected.error = fmt::format("{}: {}", missing_message, folder.string());
    return selected;
  }
  selected.files = unique_regular_files(glob_with_patterns(folder, patterns, /*recursive=*/true));
  return selected;
}

fs::path free_name(const fs::path& target) {
  if (!exists_no_follow(target)) return target;
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  bool has_suffix = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  std::string stem = has_suffix ? name.substr(0, dot) : name;
  std::string suffix = has_suffix ? name.substr(dot) : std::string();
  fs::path folder = target.parent_path();
  for (unsigned long n = 1;; ++n) {
    fs::path candidate = folder / fmt::format("{}_{}{}", stem, n, suffix);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

bool move_file_if_free(const fs::path& source, const fs::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EXDEV && err != EINVAL && err != ENOSYS) fail("move", source, err);
  // Another file system, or one that cannot rename without replacing: copy, then remove.
  if (!copy_if_free(source, target)) return false;
  if (::unlink(source.c_str()) != 0) {
    int unlink_err = errno;
    ::unlink(target.c_str());
    fail("remove", source, unlink_err);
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

fs::path copy_file_no_replace(const fs::path& source, const fs::path& target) {
  for (;;) {
    fs::path candidate = free_name(target);
    if (copy_if_free(source, candidate)) return candidate;
  }
}

std::vector<fs::path> unique_regular_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  std::vector<bool> via_link;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    struct stat own {};
    bool is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    auto [it, fresh] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), out.size());
    if (fresh) {
      out.push_back(path);
      via_link.push_back(is_link);
    } else if (via_link[it->second] && !is_link) {
      // A link and its target: keep the file's own name, in the link's place.
      out[it->second] = path;
      via_link[it->second] = false;
    }
  }
  return out;
}

}  // namespace pavix
