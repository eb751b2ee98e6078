/*
 * Makes the application's folders under the home folder and tells whether a folder belongs to the
 * application. A folder belongs when it is ~/.pavix itself, matched by device and inode, or holds
 * a marker file that starts with kOwnFolderMarker. get_pavix_dir writes that marker, and
 * OwnFolders::holds walks up from a path, caching each folder's answer.
 */
#include "storage/app_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "util/process_paths.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMarkerName = ".pavix";

// Errors are ignored; the path is returned whether or not the folder could be made.
fs::path ensure_dir(const fs::path& dir, std::optional<mode_t> mode) {
  std::error_code ec;
  if (mode) {
    // A folder made here gets its mode at once (a logs folder is never readable by others, not
    // even for a moment); the parents are made as usual.
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), *mode);
    // mkdir fails on an existing folder, so this also brings an older folder to the asked mode.
    set_folder_mode(dir, *mode);
  } else {
    fs::create_directories(dir, ec);
  }
  return dir;
}

// Writes the marker into a new or older application folder, once per process and folder.
void ensure_marker(const fs::path& dir) {
  static std::mutex mutex;
  static std::string marked;
  std::lock_guard lock(mutex);
  // Only the last folder marked is remembered; another folder in between makes the check run
  // again.
  if (marked == dir.native()) return;
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  struct stat st {};
  // Any existing entry, of any type, counts as the marker and is never overwritten.
  if (::fstatat(folder.get(), kMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    UniqueFd marker(::openat(folder.get(), kMarkerName,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (marker) {
      std::string text = std::string(kOwnFolderMarker) + "\n";
      ssize_t written = ::write(marker.get(), text.data(), text.size());
      // Returns before recording the folder, so the next call looks again; it then finds the file
      // and accepts it.
      if (written != static_cast<ssize_t>(text.size())) return;
    }
  }
  marked = dir.native();
}

bool holds_marker(int folder_fd) {
  struct stat st {};
  if (::fstatat(folder_fd, kMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > 4096) {
    return false;
  }
  UniqueFd marker(::openat(folder_fd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!marker) return false;
  char buffer[256];
  ssize_t n = ::read(marker.get(), buffer, sizeof buffer);
  // A prefix match, so the newline ensure_marker writes after the marker is allowed.
  return n >= static_cast<ssize_t>(kOwnFolderMarker.size()) &&
         std::string_view(buffer, kOwnFolderMarker.size()) == kOwnFolderMarker;
}

}  // namespace

void set_folder_mode(const fs::path& folder, mode_t mode) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  // Compares permission bits only: a folder at 0755 asked for 0700 is changed; one already at 0700
  // is left alone.
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777) != mode) ::fchmod(fd.get(), mode);
}

fs::path get_pavix_dir() {
  fs::path dir = ensure_dir(home_dir() / ".pavix", 0755);
  ensure_marker(dir);
  return dir;
}

fs::path get_workflows_dir() {
  return ensure_dir(get_pavix_dir() / "workflows", 0755);
}

fs::path get_state_dir() {
  return ensure_dir(get_pavix_dir() / "state", std::nullopt);
}

fs::path get_logs_dir() {
  return ensure_dir(get_pavix_dir() / "logs", 0700);
}

OwnFolders::OwnFolders() {
  struct stat app {};
  const fs::path app_dir = home_dir() / ".pavix";
  // stat follows a link, so a linked ~/.pavix is known by its target; a missing one leaves only
  // the marker test.
  if (::stat(app_dir.c_str(), &app) == 0) {
    known_ = true;
    app_device_ = app.st_dev;
    app_inode_ = app.st_ino;
  }
}

bool OwnFolders::is_own(int folder_fd) const {
  struct stat folder {};
  if (::fstat(folder_fd, &folder) != 0) return false;
  if (known_ && folder.st_dev == app_device_ && folder.st_ino == app_inode_) return true;
  return holds_marker(folder_fd);
}

bool OwnFolders::holds(const fs::path& path) const {
  std::error_code ec;
  // A path that cannot be resolved is not own.
  fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  std::vector<std::string> unknown;
  bool own = false;
  for (fs::path folder = absolute;; folder = folder.parent_path()) {
    // A folder cached by an earlier call decides at once.
    if (auto it = checked_.find(folder.native()); it != checked_.end()) {
      own = it->second;
      break;
    }
    unknown.push_back(folder.native());
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && is_own(fd.get())) {
      own = true;
      break;
    }
    // Stops at the root: no own folder on the way gives false.
    if (folder == folder.root_path() || folder.empty()) break;
  }
  // Every folder looked at shares the answer of the nearest one that decided it.
  for (const std::string& folder : unknown) checked_[folder] = own;
  return own;
}

}  // namespace pavix
