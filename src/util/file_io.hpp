// Whole-file reads and the atomic write that every rewritten file goes through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavix {

// Reads a whole file; throws pavix::Error with the path and the system's reason.
std::string read_file(const std::filesystem::path& path);

// Writes content to a temporary file in the same folder, syncs it and renames it over
// `path`, so readers see either the old or the new file, never a half-written one. An
// existing file keeps its permission bits; a new one gets `new_file_mode` (default 0644
// before the umask). Throws pavix::Error on failure and leaves the old file untouched.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::optional<mode_t> new_file_mode = std::nullopt);

// Appends content to the end of a file with O_APPEND, creating it (mode 0644 before the umask)
// when missing. A symbolic link is followed: the file it names gets the text and the link stays.
// For files the user owns and edits (shell start-up files), which are never rewritten whole.
// Throws pavix::Error with the path and the system's reason.
void append_to_file(const std::filesystem::path& path, std::string_view content);

}  // namespace pavix
