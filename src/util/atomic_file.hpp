// The streaming form of the atomic write: content goes to a temporary file beside the target,
// and commit() makes it the target in one rename, so readers see the old file or the whole new
// one, never a part. Every file the tool writes for itself or for the user goes through it
// (write_file_atomically is its one-call form).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace pavix {

class AtomicFileWriter {
 public:
  // Creates the temporary file ".<name>.<tag>-<random>" in the target's folder (which must
  // exist). An existing target's permission bits are kept; a new file gets `new_file_mode`
  // (default 0644) less the umask. Throws pavix::Error "cannot write <target>: <reason>".
  explicit AtomicFileWriter(const std::filesystem::path& target,
                            std::optional<mode_t> new_file_mode = std::nullopt,
                            std::string_view tag = "tmp");
  // For a file that another program writes at the temporary path and that it names by its
  // ending: the temporary file is ".<tag>-<random><suffix>", free of the target's name (which
  // the program might read as a pattern or an option).
  struct ProgramOutput {
    std::string_view tag;
    std::string_view suffix;
  };
  AtomicFileWriter(const std::filesystem::path& target, ProgramOutput naming);
  // Removes the temporary file unless committed.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view content);
  // The temporary file's descriptor, for writers that need one (copy_file_range, libraries).
  int fd() const { return fd_.get(); }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary_path() const { return temp_; }

  // Syncs the data to disk and closes the temporary file (commit does it when not done).
  // Throws pavix::Error.
  void sync();

  // Syncs the data, renames the temporary file over the target and syncs the folder, so the
  // new file survives a crash once this returns. Throws pavix::Error; the target is then
  // unchanged.
  void commit();

  // The same, except that an existing target is never replaced: returns false, the target
  // untouched and the temporary file removed, when the name is taken.
  bool commit_if_free();

  // For an output that must never replace a file: syncs the data, then `place` gives the
  // temporary file its final name and returns it; from then on the writer leaves the file
  // alone. Throws pavix::Error (or what `place` throws); the temporary file is then removed.
  std::filesystem::path commit_with(
      const std::function<std::filesystem::path(const std::filesystem::path& temporary)>& place);

  // Leaves the temporary file in place when the writer is destroyed uncommitted or the process
  // is interrupted (remove_unfinished_temporary_files passes it over): for a caller that has
  // told someone else about it and removes it itself.
  void keep_temporary();

 private:
  void open_temporary(const std::string& name, std::optional<mode_t> new_file_mode);
  // Syncs and closes the temporary file, then renames it (flags of renameat2).
  bool finish(unsigned int rename_flags);

  [[noreturn]] void fail(int err) const;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  bool synced_ = false;
  bool committed_ = false;
  bool keep_temporary_ = false;
  // Where the temporary file is registered for remove_unfinished_temporary_files (-1: not).
  int slot_ = -1;
};

// Removes the temporary files of every AtomicFileWriter not yet committed or destroyed. Safe in a
// signal handler: a process ended by an interrupt leaves no half-written file behind.
void remove_unfinished_temporary_files() noexcept;

}  // namespace pavix
