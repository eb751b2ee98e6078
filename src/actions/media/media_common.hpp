// What the media actions share: how a file-or-folder setting becomes the list of inputs, names
// as the console shows them, and the checks on format names that become file suffixes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

// The regular files directly in `folder` matching the comma-separated patterns, pattern by
// pattern, each once; pavix's own folders give none.
std::vector<std::filesystem::path> media_files_in(const std::filesystem::path& folder,
                                                  std::string_view patterns);

// The inputs of a setting naming one file or a folder: the file itself, or media_files_in.
std::vector<std::filesystem::path> media_inputs(const std::filesystem::path& input,
                                                std::string_view patterns);

// A file's name as a console line shows it (control characters escaped).
std::string shown_name(const std::filesystem::path& file);

// Why `format` cannot be the suffix of an output or searched name (empty, a path separator,
// a wildcard or a comma), or nothing.
std::optional<std::string> format_problem(std::string_view key, const std::string& format);

// `message`, followed by " ({errors} errors)" when there are any.
std::string with_error_count(std::string message, std::size_t errors);

}  // namespace pavix
