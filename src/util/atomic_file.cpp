/*
 * Writes a file through a temporary beside its target that is renamed over the target only when
 * finished. Each temporary path is registered in a fixed global slot table so
 * remove_unfinished_temporary_files can unlink it from a signal handler without locking or
 * allocating. The writer is created, then written, then sync closes the file, and commit,
 * commit_if_free or commit_with gives it its final name and syncs the folder. The destructor
 * unlinks an uncommitted temporary unless keep_temporary was called, and the slot is freed on
 * commit, on keep or on destruction.
 */
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "util/errors.hpp"
#include "util/random_id.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The temporary files being written, kept where a signal handler can reach them without taking
// a lock or allocating: a slot is free (0), being filled (1) or holds a path (2).
struct TemporarySlot {
  std::atomic<int> state{0};
  // Fixed size so registering never allocates and the handler reads a plain array.
  char path[PATH_MAX];
};
constexpr std::size_t kTemporarySlots = 64;
TemporarySlot g_temporary_slots[kTemporarySlots];

// Returns the slot index, or -1 when the path is too long or every slot is in use.
int remember_temporary(const fs::path& path) {
  std::error_code ec;
  // Made absolute so the handler's unlink does not depend on the working directory at that moment.
  const std::string text = fs::absolute(path, ec).native();
  if (text.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < kTemporarySlots; ++i) {
    int expected = 0;
    TemporarySlot& slot = g_temporary_slots[i];
    // Claiming 0→1 keeps two threads off one slot; state 2 is stored only after the copy, so the
    // handler never reads a half-copied path.
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.state.store(2);
    return static_cast<int>(i);
  }
  return -1;  // more writers at once than slots: this one is only removed by its destructor
}

void forget_temporary(int slot) {
  // A -1 slot, as left after commit or keep_temporary, is ignored, so forgetting twice does
  // nothing.
  if (slot >= 0) g_temporary_slots[slot].state.store(0);
}

// Makes a rename into the file's folder durable.
void sync_folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  // A bare file name has an empty parent, which means the working directory.
  if (folder.empty()) folder = ".";
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is not synced and no error is raised.
  if (dir) ::fsync(dir.get());
}

}  // namespace

void remove_unfinished_temporary_files() noexcept {
  for (TemporarySlot& slot : g_temporary_slots) {
    // Slots still being filled (state 1) are passed over.
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
}

AtomicFileWriter::AtomicFileWriter(const fs::path& target, std::optional<mode_t> new_file_mode,
                                   std::string_view tag)
    : target_(target) {
  // For example target "a.json" with the default tag gives ".a.json.tmp-" followed by eight hex
  // digits.
  open_temporary(fmt::format(".{}.{}-{}", target.filename().string(), tag, random_hex(8)),
                 new_file_mode);
}

AtomicFileWriter::AtomicFileWriter(const fs::path& target, ProgramOutput naming) : target_(target) {
  // For example tag "out" and suffix ".png" give ".out-<8 hex>.png", which keeps the ending the
  // other program looks for.
  open_temporary(fmt::format(".{}-{}{}", naming.tag, random_hex(8), naming.suffix), std::nullopt);
}

void AtomicFileWriter::open_temporary(const std::string& name,
                                      std::optional<mode_t> new_file_mode) {
  const fs::path& target = target_;
  mode_t mode = new_file_mode.value_or(0644);
  bool keep_existing_mode = false;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    // Keeps all twelve mode bits of the existing target, special bits included.
    mode = existing.st_mode & 07777;
    keep_existing_mode = true;
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  temp_ = folder / name;
  // O_EXCL makes creation fail rather than reuse a file that already has this name.
  fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd_) fail(errno);
  // Registered only once the file exists, so the handler never unlinks a name this writer did not
  // create.
  slot_ = remember_temporary(temp_);
  // The umask applies at creation; an existing file's bits are restored exactly.
  if (keep_existing_mode && ::fchmod(fd_.get(), mode) != 0) {
    // No destructor runs for a constructor that throws: clean up here.
    int err = errno;
    fd_.reset();
    ::unlink(temp_.c_str());
    // Cleared so that only this code releases the slot.
    forget_temporary(std::exchange(slot_, -1));
    fail(err);
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  // A committed temporary has become the target and must not be unlinked; a kept one belongs to
  // the caller.
  if (!committed_ && !keep_temporary_) {
    fd_.reset();
    ::unlink(temp_.c_str());
  }
  // Releases the slot if it is still held, -1 otherwise.
  forget_temporary(slot_);
}

void AtomicFileWriter::fail(int err) const {
  throw_system_failure("write", target_, err);
}

void AtomicFileWriter::write(std::string_view content) {
  while (!content.empty()) {
    // Short writes loop until all of the content is written; an interrupted call is retried.
    ssize_t n = ::write(fd_.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AtomicFileWriter::keep_temporary() {
  keep_temporary_ = true;
  // Dropped from the table so an interrupt leaves the file for the caller as well.
  forget_temporary(std::exchange(slot_, -1));
}

void AtomicFileWriter::sync() {
  // Repeat calls return at once, so commit after an explicit sync does not fsync twice.
  if (synced_) return;
  if (::fsync(fd_.get()) != 0) fail(errno);
  // Released first so fd_ does not close the descriptor again; a failing close is reported like a
  // failing write.
  if (::close(fd_.release()) != 0) fail(errno);
  synced_ = true;
}

void AtomicFileWriter::commit() {
  finish(0);
}

bool AtomicFileWriter::commit_if_free() {
  return finish(RENAME_NOREPLACE);
}

bool AtomicFileWriter::finish(unsigned int rename_flags) {
  sync();
  // With the descriptor already closed, only the rename remains; relative paths resolve against
  // the working directory.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), rename_flags) != 0) {
    // A taken name returns false with committed_ still unset, so the destructor unlinks the
    // temporary.
    if (errno == EEXIST && (rename_flags & RENAME_NOREPLACE)) return false;
    fail(errno);
  }
  // Marked committed before the folder sync, whose failure is silent, so the renamed file is never
  // unlinked.
  committed_ = true;
  forget_temporary(std::exchange(slot_, -1));
  sync_folder_of(target_);
  return true;
}

fs::path AtomicFileWriter::commit_with(const std::function<fs::path(const fs::path&)>& place) {
  sync();
  // If place throws, committed_ stays false and the destructor removes the temporary.
  fs::path placed = place(temp_);
  committed_ = true;
  forget_temporary(std::exchange(slot_, -1));
  // The folder synced is that of the name place chose, which may differ from the target's.
  sync_folder_of(placed);
  return placed;
}

}  // namespace pavix
