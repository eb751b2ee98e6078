// The files pavix keeps for itself in ~/.pavix (workflows, state and journals, settings, logs,
// the daemon's files, usage counters) are opened without following symbolic links, and only
// when they are regular files: a link, FIFO or device in their place is never read, written,
// truncated or waited on. It is renamed aside as damaged instead, so that nothing
// outside ~/.pavix is touched through it and the user can still look at it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavix {

// Renames the entry to "<name>.<label>-<YYYYMMDD-HHMMSS>" beside it ("-2", "-3"... when taken)
// without replacing anything, and returns the new path. Throws pavix::Error when it cannot.
std::filesystem::path rename_aside(const std::filesystem::path& path, std::string_view label);

// rename_aside with the label "corrupt".
std::filesystem::path set_aside_damaged(const std::filesystem::path& path);

// Opens a file of pavix's own like open(2), with O_NOFOLLOW and O_CLOEXEC added. A folder in its
// place fails with EISDIR; any other entry that is not a regular file is set aside first (logged as
// a warning, or reported through `set_aside` when given, for the log itself); then, with O_CREAT, a
// fresh file is made in its place, and without it the call fails with ENOENT, as for a missing
// file. Returns the descriptor, or -1 with errno set.
int open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0600,
                  std::optional<std::filesystem::path>* set_aside = nullptr);

// The whole content of a file of pavix's own; nothing when it does not exist (or was set aside
// as above). Throws pavix::Error when it cannot be read or holds more than `max_bytes`.
std::optional<std::string> read_own_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace pavix
