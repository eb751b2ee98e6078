// Whole-file reads and the atomic write that every rewritten file goes through.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/errors.hpp"

namespace pavix {

// Reads a whole file; throws pavix::Error with the path and the system's reason, and when the
// file holds more than `max_bytes` (checked before reading a regular file, and while reading
// anything else).
std::string read_file(const std::filesystem::path& path,
                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Throws pavix::Error naming the file, the first bad byte and its offset when the text is not
// valid UTF-8.
void check_utf8_text(std::string_view text, const std::filesystem::path& path);

// A whole file that must be UTF-8 text; throws pavix::Error when it cannot be read or is not
// valid UTF-8 (naming the first bad byte and its offset).
std::string read_utf8_file(const std::filesystem::path& path);

// A whole file read as UTF-8 with the bytes that do not decode dropped. Throws pavix::Error
// when it cannot be read.
std::string read_file_dropping_invalid_utf8(const std::filesystem::path& path);

// The same from an open descriptor (read from its current offset); `path` names it in errors.
std::string read_open_file(int fd, const std::filesystem::path& path,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// A file that read_regular_file refuses without reading: a FIFO, a device, a socket or a folder
// (also behind a symbolic link).
struct NotRegularFileError : Error {
  using Error::Error;
};

// Reads a whole regular file of at most `max_bytes`. The file is opened without blocking and
// checked on the open descriptor, so a FIFO, a device or a link to one is refused (with
// NotRegularFileError) without being waited on or read. A larger file, and other failures,
// throw pavix::Error.
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether two paths name regular files of equal size and equal bytes (symbolic links are not
// followed). False when either cannot be opened or read.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// What kind of file a mode describes, in words ("a FIFO", "a character device", ...).
std::string file_kind_text(mode_t mode);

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

// Writes a file the user named as an output: a missing or regular file atomically (as above);
// a FIFO or a character device in place (a named pipe, /dev/null, /dev/stdout), following a
// symbolic link to one. A symbolic link is never replaced, and one that leads to a regular file
// is refused (unless that file is this process's standard output or error, written in place);
// folders, block devices and sockets are refused. Throws pavix::Error naming the problem.
void write_output_file(const std::filesystem::path& path, std::string_view content,
                       std::optional<mode_t> new_file_mode = std::nullopt);

}  // namespace pavix
